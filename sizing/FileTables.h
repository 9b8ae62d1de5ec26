#pragma once
// Tables of a run's counted files: the largest files, and bytes and files
// per file type. Each takes the counts one by one (TCountedFile, from a
// sizing's OnFile during a scan or from ForEachCountedFile over a kept or
// imported tree), so that neither needs the files held.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ScanTree.h"

namespace foldwise {

// One of the largest files.
struct TListedFile {
  int64_t bytes = 0;  // as counted
  int64_t mtime = 0;  // seconds since the epoch
  std::string path;   // its directory's path and its name, raw bytes
  bool operator==(const TListedFile&) const = default;
};

// The `n` largest files of a run: most bytes first, equal counts in the
// byte order of their paths. Each file once: a further count of one file
// (by a further file specification) is passed over. Holds at most `n`
// files, a heap whose root is the one to go first.
class TLargestFiles {
 public:
  explicit TLargestFiles(size_t n) : n_(n) {}
  void Add(const TCountedFile& file);
  // The files, in order.
  std::vector<TListedFile> Sorted() const;

 private:
  size_t n_;
  std::vector<TListedFile> heap_;
};

// The type of a file named `name`: the part after its last dot, ASCII
// letters lowercased (other bytes as they are); empty for a name without
// a dot, a name whose only dot is its first (".bashrc") and a name ending
// in a dot ("a."), which have none.
std::string_view FileTypeOf(std::string_view name, std::string& buffer);
// The name a table shows for a type: "(none)" for the empty one.
inline std::string_view TypeLabel(std::string_view type) { return type.empty() ? "(none)" : type; }

// One row of the type table.
struct TTypeRow {
  std::string type;  // as FileTypeOf gives it (empty: none)
  int64_t bytes = 0;
  int64_t files = 0;
  bool operator==(const TTypeRow&) const = default;
};

// Bytes and files per type. Every count adds, a file counted twice (by
// two file specifications) twice, as in the run's totals, so that the rows
// add up to them; sums stop at the largest count, as the totals do.
class TTypeTally {
 public:
  void Add(const TCountedFile& file);
  // Most bytes first, equal bytes in the byte order of their labels.
  std::vector<TTypeRow> Rows() const;

 private:
  struct Sums {
    int64_t bytes = 0;
    int64_t files = 0;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, Sums, Hash, std::equal_to<>> types_;
  std::string buffer_;
  // The last type met and its sums: a directory's files often share one.
  std::string last_type_;
  Sums* last_ = nullptr;
};

// The text of the tables, as dirsize prints them and the window copies
// and saves them, with the locale's thousands separator:
// "     1,234,567 Bytes  -  /path/file": the bytes right-aligned in 13
// characters, then the path escaped as in the result lines.
std::string LargestFileLine(const TListedFile& file);
// A line per row in the columns of the directory lines, the type in place
// of the path ("(none)" for none), then the separator line and the summary
// line of `bytes` and `files` (the run's totals).
std::vector<std::string> TypeTableLines(const std::vector<TTypeRow>& rows, int64_t bytes, int64_t files);

}  // namespace foldwise
