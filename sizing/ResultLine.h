#pragma once
// The text of counts and the three kinds of result line.
//
// Directory line: the byte count right-aligned in 13 columns, " Bytes in ",
// the file count right-aligned in 9, " Files  -  ", then the path (which
// ends in "/"). Counts wider than their columns are written whole and push
// the rest of the line right. Separator line: "Total: " and 88 "=".
// Summary line: bytes (13), " Bytes in ", files (9), " Files".
// A path's control characters other than tab are written escaped, so that
// every line stays one line.

#include <cstdint>
#include <string>
#include <string_view>

#include "StringList.h"

namespace foldwise {

// The exact decimal digits of `value` (a leading "-" when negative) with the
// locale's one-byte thousands separator between groups of three, padded on
// the left with spaces to `width`; a longer text is never cut.
std::string FormatCount(int64_t value, int width);
// The same with the thousands separator given.
std::string FormatCount(int64_t value, int width, char separator);

// Why a text is no count.
enum class TCountFault : uint8_t { None, NotACount, Negative, TooLarge, OtherSeparator };
// The one reader of a count from 0 to the largest (INT64_MAX) as reports
// and lines write it. Grouped: as FormatCount writes one, leading spaces,
// then one to three digits (no leading zero) and groups of three digits,
// each after the one-byte `separator`, which is 0 until a count with one
// sets it (any byte but a digit, "-" or a control character) and refuses
// a count grouped with another. Not grouped: decimal digits alone.
TCountFault ParseCount(std::string_view text, bool grouped, char& separator, int64_t& value);

// How Escaped writes a text that must stay on one line.
enum class TEscapeForm : uint8_t {
  // Line feed and carriage return as "\n" and "\r", every other byte below
  // 0x20 but tab, and 0x7F, as "\x" and two lowercase hexadecimal digits;
  // "\" and tab stay, so that a name without control characters is shown
  // byte for byte (the paths of result lines).
  Line,
  // As Line, with "\" as "\\" and tab as "\t" too, so that the text reads
  // back unambiguously (messages).
  Message,
};
std::string Escaped(std::string_view text, TEscapeForm form);

// The path is written escaped in the Line form.
std::string DirectoryLine(int64_t bytes, int64_t files, std::string_view path);
// The same with the thousands separator given, which reads no global state
// and so may run on any thread.
std::string DirectoryLine(int64_t bytes, int64_t files, std::string_view path, char separator);
std::string SeparatorLine();
std::string SummaryLine(int64_t bytes, int64_t files);

// What a directory line counts: the directory's own files, or the directory
// and everything below it.
enum class TLineKind : uint8_t { OwnFiles, Subtree };
// The kind's name in the machine-readable reports.
inline const char* LineKindName(TLineKind kind) { return kind == TLineKind::OwnFiles ? "files" : "tree"; }

// The fields of one directory line, as the scan counted them, carried as the
// line's object in ResultList: `path` is the directory's path as scanned
// (ending in "/"), byte for byte, whatever the line's text shows of it.
struct TResultEntry : TObject {
  TResultEntry() = default;
  TResultEntry(int64_t b, int64_t f, TLineKind k, std::string p)
      : bytes(b), files(f), kind(k), path(std::move(p)) {}
  int64_t bytes = 0;
  int64_t files = 0;
  TLineKind kind = TLineKind::OwnFiles;
  std::string path;
};

inline constexpr std::string_view kBytesIn = " Bytes in ";
inline constexpr std::string_view kFilesDash = " Files  -  ";
inline constexpr std::string_view kFilesEnd = " Files";
inline constexpr int kBytesWidth = 13;
inline constexpr int kFilesWidth = 9;

}  // namespace foldwise
