// The levels text as the window and dirsize read it (StrToInt): a value
// must come back exactly for the texts that name one in range, and an
// EConvertError for every other.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Exceptions.h"
#include "StrToInt.h"

namespace {

// The value `text` names, worked out apart: leading spaces, then a signed
// decimal or "$" and hexadecimal digits; false when it names none in range.
bool Reference(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  text.remove_prefix(i);
  if (text.empty()) return false;
  if (text[0] == '$') {
    text.remove_prefix(1);
    if (text.empty()) return false;
    while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
    if (text.size() > 8) return false;
    uint32_t v = 0;
    for (const char c : text) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    value = static_cast<int32_t>(v);
    return true;
  }
  const bool negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
  if (text.size() > 10) return false;
  int64_t v = 0;
  for (const char c : text) v = v * 10 + (c - '0');
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int32_t expected = 0;
  const bool names = Reference(text, expected);
  try {
    const int32_t got = foldwise::StrToInt(text);
    if (!names || got != expected) __builtin_trap();
  } catch (const foldwise::EConvertError&) {
    if (names) __builtin_trap();
  }
  return 0;
}
