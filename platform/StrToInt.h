#pragma once
#include <cstdint>
#include <string_view>

namespace foldwise {

// Integer from text: leading spaces (only the space), then an optional sign
// and decimal digits in the 32-bit range, or "$" and hexadecimal digits that
// fit 32 bits (read as two's complement, so $FFFFFFFF is -1). Nothing may
// follow. Anything else raises EConvertError
// "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);

}  // namespace foldwise
