/*
 * Gathers the largest files and the sums per type from counts that come one at a time, and turns
 * both into lines of text. TLargestFiles keeps a bounded heap and sorts a copy on request;
 * TTypeTally keeps a map of sums and sorts its rows on request. Both can therefore take further
 * counts after a table has been made.
 */
#include "FileTables.h"

#include <algorithm>

#include "CountOptions.h"
#include "ResultLine.h"

namespace foldwise {

namespace {

// Whether `a` goes before `b`: more bytes, then the lower path.
bool Before(const TListedFile& a, const TListedFile& b) {
  if (a.bytes != b.bytes) return a.bytes > b.bytes;
  return a.path < b.path;
}

// The order of `directory` + `name` against `path`, without joining them.
int ComparePath(std::string_view directory, std::string_view name, std::string_view path) {
  // With the directory equal on both sides, the name decides against the rest of the path: for
  // "/a/" + "b" and the path "/a/c", "b" is compared with "c".
  if (path.starts_with(directory)) return name.compare(path.substr(directory.size()));
  return directory.compare(path);  // they differ within both, or path is the shorter
}

}  // namespace

void TLargestFiles::Add(const TCountedFile& file) {
  // With an `n_` of 0 the heap would count as full while empty, and front() below would have no
  // element to give.
  if (!file.first || n_ == 0) return;
  // A max-heap on Before: its root is the last in order, the one to go.
  if (heap_.size() == n_) {
    const TListedFile& last = heap_.front();
    // A file that would not go before the root is turned away here, before its path is joined,
    // which spares an allocation for most files of a long run.
    if (file.bytes < last.bytes) return;
    if (file.bytes == last.bytes && ComparePath(file.directory, file.name, last.path) >= 0) return;
    // pop_heap only moves the root to the back; pop_back then removes it.
    std::pop_heap(heap_.begin(), heap_.end(), Before);
    heap_.pop_back();
  } else if (heap_.capacity() == heap_.size()) {
    // Grows by doubling from 64 but never beyond `n_`: an `n_` of 100 reserves 64, then 100, and a
    // huge one costs no memory until files come.
    heap_.reserve(std::min<size_t>(n_, std::max<size_t>(64, 2 * heap_.size())));
  }
  TListedFile listed;
  listed.bytes = file.bytes;
  listed.mtime = file.mtime;
  listed.path.reserve(file.directory.size() + file.name.size());
  listed.path.append(file.directory).append(file.name);
  heap_.push_back(std::move(listed));
  std::push_heap(heap_.begin(), heap_.end(), Before);
}

std::vector<TListedFile> TLargestFiles::Sorted() const {
  std::vector<TListedFile> files = heap_;
  std::sort(files.begin(), files.end(), Before);
  return files;
}

// The result views either `name` or `buffer`, so it holds only while both stay unchanged:
// "a.tar.GZ" gives "gz" from the buffer, "a.txt" gives "txt" from the name itself.
std::string_view FileTypeOf(std::string_view name, std::string& buffer) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  const std::string_view type = name.substr(dot + 1);
  if (std::none_of(type.begin(), type.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return type;
  buffer.assign(type);
  for (char& c : buffer)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return buffer;
}

void TTypeTally::Add(const TCountedFile& file) {
  const std::string_view type = FileTypeOf(file.name, buffer_);
  // The null test is needed for the first file: if it has no type, its empty type would equal the
  // still empty last_type_.
  if (last_ == nullptr || type != last_type_) {
    auto it = types_.find(type);
    if (it == types_.end()) it = types_.emplace(std::string(type), Sums{}).first;
    // A pointer to an element of an unordered_map stays valid when later types make the map
    // rehash.
    last_ = &it->second;
    last_type_.assign(type);
  }
  AddCapped(last_->bytes, file.bytes);
  AddCapped(last_->files, 1);
}

std::vector<TTypeRow> TTypeTally::Rows() const {
  std::vector<TTypeRow> rows;
  rows.reserve(types_.size());
  for (const auto& [type, sums] : types_) rows.push_back({type, sums.bytes, sums.files});
  std::sort(rows.begin(), rows.end(), [](const TTypeRow& a, const TTypeRow& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    // Compares what the table shows, so files without a type are placed by "(none)", not by the
    // empty string.
    const std::string_view la = TypeLabel(a.type), lb = TypeLabel(b.type);
    if (la != lb) return la < lb;
    return a.type < b.type;  // the empty type before an extension named like its label
  });
  return rows;
}

std::string LargestFileLine(const TListedFile& file) {
  return FormatCount(file.bytes, kBytesWidth) + " Bytes  -  " + Escaped(file.path, TEscapeForm::Line);
}

std::vector<std::string> TypeTableLines(const std::vector<TTypeRow>& rows, int64_t bytes, int64_t files) {
  std::vector<std::string> lines;
  lines.reserve(rows.size() + 2);
  for (const TTypeRow& row : rows) lines.push_back(DirectoryLine(row.bytes, row.files, TypeLabel(row.type)));
  lines.push_back(SeparatorLine());
  // The totals come from the caller and are not added up from the rows.
  lines.push_back(SummaryLine(bytes, files));
  return lines;
}

}  // namespace foldwise
