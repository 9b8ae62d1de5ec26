#include "SortableList.h"

#include <algorithm>
#include <cstdint>

#include "ResultLine.h"
#include "TextCompare.h"

namespace foldwise {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A count as FormatCount writes it: spaces, an optional "-", then digits
// with group separators between them (any one-byte separator a locale may
// have given when the line was made).
bool IsCountText(std::string_view s) {
  size_t i = s.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  if (s[i] == '-') ++i;
  if (i == s.size() || !IsDigit(s[i]) || !IsDigit(s.back())) return false;
  for (; i < s.size(); ++i)
    if (!IsDigit(s[i]) && s[i] != ',' && s[i] != '.' && s[i] != ' ' && s[i] != '\'') return false;
  return true;
}

struct DirectoryFields {
  std::string_view bytes, files;
  size_t pathStart = 0;
};

bool ParseDirectoryLine(std::string_view line, DirectoryFields& f) {
  const size_t bytesEnd = line.find(kBytesIn);
  if (bytesEnd == std::string_view::npos || bytesEnd < static_cast<size_t>(kBytesWidth)) return false;
  const size_t filesStart = bytesEnd + kBytesIn.size();
  const size_t filesEnd = line.find(kFilesDash, filesStart);
  if (filesEnd == std::string_view::npos || filesEnd - filesStart < static_cast<size_t>(kFilesWidth))
    return false;
  f.pathStart = filesEnd + kFilesDash.size();
  if (f.pathStart >= line.size()) return false;
  f.bytes = line.substr(0, bytesEnd);
  f.files = line.substr(filesStart, filesEnd - filesStart);
  return IsCountText(f.bytes) && IsCountText(f.files);
}

std::string_view Range(std::string_view line, size_t start, size_t length) {
  return start >= line.size() ? std::string_view() : line.substr(start, length);
}

constexpr size_t kNameKeyLength = 255;

}  // namespace

TLineKey LineSortKey(std::string_view line, int sortKey) {
  DirectoryFields f;
  const bool directory = (sortKey >= 1 && sortKey <= 3) && ParseDirectoryLine(line, f);
  switch (sortKey) {
    case 1:
      return directory ? TLineKey{f.bytes, true} : TLineKey{Range(line, 0, 13)};
    case 2:
      return directory ? TLineKey{f.files, true} : TLineKey{Range(line, 23, 9)};
    case 3:
      return TLineKey{Range(line, directory ? f.pathStart - 2 : 41, kNameKeyLength)};
    default:
      return TLineKey{};
  }
}

int CompareLineKeys(const TLineKey& a, const TLineKey& b, bool bothAscii) {
  const auto compare = bothAscii ? &LocaleCompareAsciiText : &LocaleCompareText;
  if (a.countField && b.countField && a.text.size() != b.text.size()) {
    const size_t width = std::max(a.text.size(), b.text.size());
    std::string left(width - a.text.size(), ' ');
    left += a.text;
    std::string right(width - b.text.size(), ' ');
    right += b.text;
    return compare(left, right);
  }
  return compare(a.text, b.text);
}

TSortableList::TSortableList(bool freeObjects) : free_objects_(freeObjects) {}

TSortableList::~TSortableList() {
  if (!free_objects_) return;
  for (int i = 0; i < TStringList::GetCount(); ++i) delete TStringList::GetObject(i);
}

void TSortableList::SetSortKey(int value) {
  if (value == sort_key_) return;
  sort_key_ = value;
  if (Sorted()) {
    SetSorted(false);
    SetSorted(true);
  }
}

void TSortableList::SetAscending(bool value) {
  if (value == ascending_) return;
  ascending_ = value;
  if (Sorted()) {
    SetSorted(false);
    SetSorted(true);
  }
}

int TSortableList::Compare(int index1, int index2) {
  if (sort_key_ < 1 || sort_key_ > 3) return 0;
  if (keys_cached_) {
    CheckIndex(index1);
    CheckIndex(index2);
    return CompareCached(keys_[static_cast<size_t>(index1)], keys_[static_cast<size_t>(index2)]);
  }
  const std::string first = Get(index1);
  const std::string second = Get(index2);
  return CompareLineKeys(LineSortKey(first, sort_key_), LineSortKey(second, sort_key_));
}

int TSortableList::DirectedCompare(int index1, int index2) {
  const int result = Compare(index1, index2);
  return ascending_ ? result : -result;
}

void TSortableList::QuickSort(int low, int high) {
  // Both parts left after a partition are disjoint, so sorting the smaller
  // one by recursion and the larger one by looping gives the same order as
  // two recursive calls, with a depth of at most log2 of the count.
  for (;;) {
    int i = low;
    int j = high;
    int p = static_cast<int>((static_cast<uint32_t>(low) + static_cast<uint32_t>(high)) >> 1);
    do {
      while (DirectedCompare(i, p) < 0) ++i;
      while (DirectedCompare(j, p) > 0) --j;
      if (i <= j) {
        Exchange(i, j);
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);

    const bool leftPart = low < j;
    const bool rightPart = i < high;
    if (j - low < high - i) {
      if (leftPart) QuickSort(low, j);
      if (!rightPart) return;
      low = i;
    } else {
      if (rightPart) QuickSort(i, high);
      if (!leftPart) return;
      high = j;
    }
  }
}

void TSortableList::Sort() {
  if (Sorted() || Count() < 2) return;
  Changing();
  const int count = Count();
  keys_.clear();
  keys_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string line = Get(i);
    const TLineKey key = LineSortKey(line, sort_key_);
    CachedKey& cached = keys_.emplace_back();
    cached.text = key.text;
    cached.countField = key.countField;
    cached.ascii = std::all_of(key.text.begin(), key.text.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }
  keys_cached_ = true;
  struct Drop {
    TSortableList& list;
    ~Drop() {
      list.keys_cached_ = false;
      list.keys_.clear();
      list.keys_.shrink_to_fit();
    }
  } drop{*this};
  QuickSort(0, count - 1);
  Changed();
}

int TSortableList::CompareCached(CachedKey& a, CachedKey& b) {
  if (a.ascii && b.ascii)
    return CompareLineKeys(TLineKey{a.text, a.countField}, TLineKey{b.text, b.countField}, true);
  // Collating other text costs far more than comparing two binary keys,
  // and each key takes part in many comparisons. Count fields are always
  // ASCII, so no right-alignment is needed here.
  for (CachedKey* k : {&a, &b})
    if (k->binary.empty()) k->binary = LocaleSortKey(k->text);
  const int c = a.binary.compare(b.binary);
  return (c > 0) - (c < 0);
}

void TSortableList::Exchange(int index1, int index2) {
  TStringList::Exchange(index1, index2);
  if (keys_cached_) std::swap(keys_[static_cast<size_t>(index1)], keys_[static_cast<size_t>(index2)]);
}

bool TSortableList::Find(const std::string& s, int& index) {
  if (Sorted()) return TStringList::Find(s, index);
  index = IndexOf(s);
  return index != -1;
}

void TSortableList::Clear() {
  Changing();
  if (free_objects_) {
    const int count = Count();
    for (int i = 0; i < count; ++i) delete GetObject(i);
  }
  TStringList::Clear();
  Changed();
}

void TSortableList::Delete(int index) {
  Changing();
  if (free_objects_) delete GetObject(index);
  TStringList::Delete(index);
  Changed();
}

void TSortableList::PutObject(int index, TObject* object) {
  Changing();
  if (free_objects_) {
    // Storing the object the item already holds keeps it alive.
    TObject* old = GetObject(index);
    if (old != object) delete old;
  }
  TStringList::PutObject(index, object);
  Changed();
}

}  // namespace foldwise
