#include "SortableList.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>
#include <typeinfo>

#include "HelperThreads.h"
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

// The steps of the quicksort every sort of this list makes, around its
// partitions: `partition(low, high, i, j)` makes one partition of
// low..high and gives where the two parts left begin and end (low..j and
// i..high).
template <class Partition>
void QuickSortParts(int low, int high, const Partition& partition) {
  // Both parts left after a partition are disjoint, so sorting the smaller
  // one by recursion and the larger one by looping gives the same order as
  // two recursive calls, with a depth of at most log2 of the count.
  for (;;) {
    int i = 0;
    int j = 0;
    partition(low, high, i, j);
    const bool leftPart = low < j;
    const bool rightPart = i < high;
    if (j - low < high - i) {
      if (leftPart) QuickSortParts(low, j, partition);
      if (!rightPart) return;
      low = i;
    } else {
      if (rightPart) QuickSortParts(i, high, partition);
      if (!leftPart) return;
      high = j;
    }
  }
}

// That quicksort on positions: `compare(i, p)` gives the directed
// comparison of the items at positions i and p, `exchange(i, j)` swaps
// them. Whatever the items are, the same answers from `compare` give the
// same steps and so the same order.
template <class CompareAt, class ExchangeAt>
void QuickSortSteps(int low, int high, const CompareAt& compare, const ExchangeAt& exchange) {
  QuickSortParts(low, high, [&](int first, int last, int& i, int& j) {
    i = first;
    j = last;
    int p = static_cast<int>((static_cast<uint32_t>(first) + static_cast<uint32_t>(last)) >> 1);
    do {
      while (compare(i, p) < 0) ++i;
      while (compare(j, p) > 0) --j;
      if (i <= j) {
        exchange(i, j);
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
  });
}

// A count's value with the index of its line.
struct CountAt {
  uint64_t value;
  int index;
};

// QuickSortSteps on counts compared by value, `kAscending` or not: the same
// steps, so the same order. The pivot travels with the exchanges, so its
// value stays the same through a partition and is read once.
template <bool kAscending>
void PartitionCounts(CountAt* items, int low, int high, int& i, int& j) {
  const auto before = [](uint64_t a, uint64_t b) { return kAscending ? a < b : a > b; };
  i = low;
  j = high;
  const uint64_t pivot = items[(static_cast<uint32_t>(low) + static_cast<uint32_t>(high)) >> 1].value;
  do {
    while (before(items[i].value, pivot)) ++i;
    while (before(pivot, items[j].value)) --j;
    if (i <= j) {
      std::swap(items[i], items[j]);
      ++i;
      --j;
    }
  } while (i <= j);
}

template <bool kAscending>
void QuickSortCounts(CountAt* items, int low, int high) {
  QuickSortParts(low, high, [items](int first, int last, int& i, int& j) {
    PartitionCounts<kAscending>(items, first, last, i, j);
  });
}

// QuickSortCounts on items[0..count), on up to `threads` threads: the parts
// a partition leaves are disjoint, and each takes the same steps whenever
// and wherever it is sorted, so the order is the same. The first
// partitions are made on this thread, the biggest part first, until there
// are some parts for each thread; then the threads take the parts, the
// biggest first, and sort them.
template <bool kAscending>
void SortCounts(CountAt* items, int count, int threads) {
  constexpr int kPartFrom = 4096;  // a smaller part is not worth a thread
  constexpr size_t kPartsPerThread = 2;
  constexpr int kMostThreads = 8;
  using Part = std::pair<int, int>;  // first and last index
  const auto smaller = [](const Part& a, const Part& b) { return a.second - a.first < b.second - b.first; };
  std::vector<Part> parts;
  if (count >= 2) parts.push_back({0, count - 1});
  // Up to kMostThreads: the partitions made first, on one thread, grow
  // with the number of parts, and more threads measured no faster.
  threads = std::min(threads, kMostThreads);
  const size_t wanted = threads > 1 ? kPartsPerThread * static_cast<size_t>(threads) : 1;
  while (parts.size() < wanted) {
    const auto biggest = std::max_element(parts.begin(), parts.end(), smaller);
    if (biggest == parts.end() || biggest->second - biggest->first < kPartFrom) break;
    const auto [low, high] = *biggest;
    int i = 0;
    int j = 0;
    PartitionCounts<kAscending>(items, low, high, i, j);
    parts.erase(biggest);
    if (low < j) parts.push_back({low, j});
    if (i < high) parts.push_back({i, high});
  }
  std::sort(parts.begin(), parts.end(), [&](const Part& a, const Part& b) { return smaller(b, a); });
  std::atomic<size_t> next{0};
  const auto sortParts = [&] {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < parts.size();)
      QuickSortCounts<kAscending>(items, parts[k].first, parts[k].second);
  };
  const size_t helping = std::min(parts.size(), static_cast<size_t>(std::max(threads, 1))) - (parts.empty() ? 0 : 1);
  const THelperThreads helpers(helping, [&](size_t) { sortParts(); });
  sortParts();
}

// The value of a count field written exactly as FormatCount writes a count
// from 0 up, or false; `separator` as ParseCount takes it.
bool PlainCountValue(std::string_view text, char& separator, uint64_t& value) {
  int64_t count = 0;
  if (ParseCount(text, true, separator, count) != TCountFault::None) return false;
  value = static_cast<uint64_t>(count);
  return true;
}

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
  const auto compare = [this](int i, int j) { return DirectedCompare(i, j); };
  const auto exchange = [this](int i, int j) { Exchange(i, j); };
  QuickSortSteps(low, high, compare, exchange);
}

void TSortableList::Sort() {
  if (Sorted() || Count() < 2) return;
  Changing();
  const int count = Count();
  // A plain list that nobody watches sorts positions instead of items: the
  // same steps on the same answers, without a notification, an index check
  // or a move of two lines at each exchange.
  const bool plain = typeid(*this) == typeid(TSortableList) && sort_key_ >= 1 && sort_key_ <= 3 &&
                     ((!OnChanging && !OnChange) || UpdateCount() > 0);
  std::vector<uint64_t> values;
  if (plain && (sort_key_ == 1 || sort_key_ == 2) && CountValues(values) && CountsSortAsValues()) {
    Reorder(CountOrder(values, ascending_));
    Changed();
    return;
  }

  keys_.clear();
  keys_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string copy;
    std::string_view line;
    if (plain) {
      line = StringAt(i);
    } else {
      copy = Get(i);
      line = copy;
    }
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
  if (plain) {
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    const auto compare = [&](int i, int j) {
      const int c = CompareCached(keys_[static_cast<size_t>(order[static_cast<size_t>(i)])],
                                  keys_[static_cast<size_t>(order[static_cast<size_t>(j)])]);
      return ascending_ ? c : -c;
    };
    const auto exchange = [&](int i, int j) { std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)]); };
    QuickSortSteps(0, count - 1, compare, exchange);
    Reorder(order);
  } else {
    QuickSort(0, count - 1);
  }
  Changed();
}

bool TSortableList::CountValues(std::vector<uint64_t>& values) const {
  const int count = Count();
  values.resize(static_cast<size_t>(count));
  char separator = 0;
  for (int i = 0; i < count; ++i) {
    const TLineKey key = LineSortKey(StringAt(i), sort_key_);
    if (!key.countField || !PlainCountValue(key.text, separator, values[static_cast<size_t>(i)])) return false;
  }
  return true;
}

bool TSortableList::CountsSortAsValues() {
  // The count fields compare right-aligned: up to the first digit of the
  // longer number both hold spaces, where the shorter one still holds one;
  // numbers of as many digits have their separators in the same places.
  // So a space that weighs less than every digit, and the digits in their
  // numeric order, make the collation's order the numbers' order.
  const auto before = [](std::string_view a, std::string_view b) { return LocaleCompareAsciiText(a, b) < 0; };
  static constexpr std::string_view kDigits = "0123456789";
  for (size_t d = 0; d < kDigits.size(); ++d) {
    // " 9" before "0": the space weighs, less than the digit.
    if (!before(" 9", kDigits.substr(d, 1))) return false;
    if (d > 0 && !before(kDigits.substr(d - 1, 1), kDigits.substr(d, 1))) return false;
  }
  return true;
}

std::vector<int> TSortableList::CountOrder(const std::vector<uint64_t>& values, bool ascending, int threads) {
  // The values travel with their indexes, so that a comparison reads
  // neither a line nor a second array.
  std::vector<CountAt> items(values.size());
  for (size_t i = 0; i < values.size(); ++i) items[i] = {values[i], static_cast<int>(i)};
  const int count = static_cast<int>(items.size());
  if (ascending) {
    SortCounts<true>(items.data(), count, threads);
  } else {
    SortCounts<false>(items.data(), count, threads);
  }
  std::vector<int> order(items.size());
  for (size_t k = 0; k < items.size(); ++k) order[k] = items[k].index;
  return order;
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
