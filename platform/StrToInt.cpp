/*
 * Parses in one pass into 64-bit values, checking the range after each digit, so that a long text
 * fails before the arithmetic can overflow.
 */
#include "StrToInt.h"

#include <string>

#include "Exceptions.h"

namespace foldwise {

int32_t StrToInt(std::string_view text) {
  auto fail = [&]() -> int32_t {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  };
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return fail();

  if (text[i] == '$') {
    ++i;
    if (i == text.size()) return fail();
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return fail();
      value = value * 16 + static_cast<uint64_t>(digit);
      if (value > 0xFFFFFFFFu) return fail();
    }
    // Through uint32_t the bits are kept: $80000000 gives -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }

  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return fail();
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return fail();
    value = value * 10 + (c - '0');
    // The bound is one above INT32_MAX because the sign is applied later: "-2147483648" must pass
    // here, while "2147483648" is refused by the check after the loop.
    if (value > 2147483648LL) return fail();
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return fail();
  return static_cast<int32_t>(value);
}

}  // namespace foldwise
