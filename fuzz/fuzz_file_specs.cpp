// A file specifications text and a name (split at the first NUL): the
// specifications split at ";" as the scan takes them, each compiled and
// matched against the name. An ASCII pattern against an ASCII name must
// give what a plain wildcard match without regard to case gives.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CountOptions.h"
#include "DirSearch.h"

namespace {

bool IsAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Wildcard match by dynamic programming: "*" any run, "?" any one.
bool ReferenceMatch(std::string_view pattern, std::string_view name) {
  std::vector<char> row(name.size() + 1, 0), next(name.size() + 1, 0);
  row[0] = 1;
  for (size_t j = 1; j <= name.size(); ++j) row[j] = 0;
  for (const char p : pattern) {
    next.assign(name.size() + 1, 0);
    if (p == '*') {
      char any = 0;
      for (size_t j = 0; j <= name.size(); ++j) {
        any |= row[j];
        next[j] = any;
      }
    } else {
      for (size_t j = 1; j <= name.size(); ++j)
        next[j] = row[j - 1] && (p == '?' || Lower(p) == Lower(name[j - 1]));
    }
    row.swap(next);
  }
  return row[name.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace foldwise;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string text(input.substr(0, nul));
  const std::string_view name = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  const std::vector<std::string> specs = SplitFileSpecs(text);
  if (text.size() <= 10000) {
    std::string joined;
    for (size_t i = 0; i < specs.size(); ++i) joined += (i ? ";" : "") + specs[i];
    if (joined != text) __builtin_trap();
  }
  for (const std::string& spec : specs) {
    const TNamePattern pattern(spec);
    const bool matches = pattern.Matches(name);
    if (spec == "*" || spec == "*.*") {
      if (!matches) __builtin_trap();
    } else if (spec.empty() || spec.find('/') != std::string::npos) {
      if (matches) __builtin_trap();
    } else if (IsAscii(spec) && IsAscii(name)) {
      if (matches != ReferenceMatch(spec, name)) __builtin_trap();
    }
  }
  return 0;
}
