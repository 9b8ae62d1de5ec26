#pragma once
// TSortableList: a string list that sorts result lines on one column.
//
// SortKey 1 sorts on the byte count, 2 on the file count, 3 on the path
// (from the two spaces in front of it, at most 255 characters); any other
// key makes all lines equal. For a directory line the keys are its fields
// wherever they stand, so a count wider than its column still sorts by its
// value; for any other line they are the fixed column ranges 1-13, 24-32 and
// 42-296. Keys compare with LocaleCompareText; two count fields of
// different lengths compare as if right-aligned to the same width.
//
// The sort is the quicksort below, which is not stable: items with equal
// keys end in the order its exact steps give, and a descending sort is not
// the reverse of an ascending one among equal keys.
//
// With FreeObjects on, Clear, Delete, PutObject and the destructor free the
// objects they discard.

#include <cstdint>
#include <string>
#include <vector>

#include "StringList.h"

namespace foldwise {

class TSortableList : public TStringList {
 public:
  explicit TSortableList(bool freeObjects);
  ~TSortableList() override;

  bool FreeObjects() const { return free_objects_; }
  int SortKey() const { return sort_key_; }
  // Stores a new key; while Sorted, re-sorts by switching Sorted off and on.
  void SetSortKey(int value);
  bool Ascending() const { return ascending_; }
  void SetAscending(bool value);

  // -1, 0 or +1 as the key of item index1 sorts before, equal to or after
  // the key of item index2. Reads the items through Get().
  virtual int Compare(int index1, int index2);
  // Compare, negated when not Ascending.
  int DirectedCompare(int index1, int index2);
  // Sorts items low..high (inclusive) in place through Exchange().
  void QuickSort(int low, int high);

  void Sort() override;

  // Whether directory lines whose counts are written as FormatCount writes
  // them from 0 up, all with the same separator, sort on keys 1 and 2 as
  // the counts' values do: true unless the collation orders spaces and
  // digits oddly.
  static bool CountsSortAsValues();
  // The order Sort gives such lines when their counts for the key are
  // `values`: for each place in turn, the index of the line it takes.
  // Worked out on up to `threads` threads, as far as threads are to be had.
  static std::vector<int> CountOrder(const std::vector<uint64_t>& values, bool ascending, int threads = 1);
  bool Find(const std::string& s, int& index) override;
  void Clear() override;
  void Delete(int index) override;
  // The base's exchange; during a sort the items' cached keys travel too,
  // so a descendant that overrides it calls this one.
  void Exchange(int index1, int index2) override;

 protected:
  void PutObject(int index, TObject* object) override;

 private:
  // While Sort runs, every item's key is cut out of its line once, here,
  // instead of at every comparison. A name key that is not pure ASCII also
  // gets a binary collation key, made the first time it is compared.
  struct CachedKey {
    std::string text;
    bool countField = false;
    bool ascii = true;
    std::string binary;
  };
  int CompareCached(CachedKey& a, CachedKey& b);
  // Every line's count for sort key 1 or 2 as a number, when each line is
  // a directory line with the count written as FormatCount writes one from
  // 0 up, all with the same separator; false otherwise.
  bool CountValues(std::vector<uint64_t>& values) const;
  std::vector<CachedKey> keys_;
  bool keys_cached_ = false;

  bool free_objects_;
  int sort_key_ = 0;
  bool ascending_ = true;
};

// The sort key of one line, and whether it is a directory line's count
// field (which compares right-aligned against another such field).
struct TLineKey {
  std::string_view text;
  bool countField = false;
};
TLineKey LineSortKey(std::string_view line, int sortKey);
// `bothAscii`: the caller knows both keys to be pure ASCII.
int CompareLineKeys(const TLineKey& a, const TLineKey& b, bool bothAscii = false);

}  // namespace foldwise
