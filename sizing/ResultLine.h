#pragma once
// The text of counts and the three kinds of result line.
//
// Directory line: the byte count right-aligned in 13 columns, " Bytes in ",
// the file count right-aligned in 9, " Files  -  ", then the path (which
// ends in "/"). Counts wider than their columns are written whole and push
// the rest of the line right. Separator line: "Total: " and 88 "=".
// Summary line: bytes (13), " Bytes in ", files (9), " Files".

#include <cstdint>
#include <string>
#include <string_view>

namespace foldwise {

// The exact decimal digits of `value` (a leading "-" when negative) with the
// locale's one-byte thousands separator between groups of three, padded on
// the left with spaces to `width`; a longer text is never cut.
std::string FormatCount(int64_t value, int width);

std::string DirectoryLine(int64_t bytes, int64_t files, std::string_view path);
std::string SeparatorLine();
std::string SummaryLine(int64_t bytes, int64_t files);

inline constexpr std::string_view kBytesIn = " Bytes in ";
inline constexpr std::string_view kFilesDash = " Files  -  ";
inline constexpr std::string_view kFilesEnd = " Files";
inline constexpr int kBytesWidth = 13;
inline constexpr int kFilesWidth = 9;

}  // namespace foldwise
