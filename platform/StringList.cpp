/*
 * Stores strings with their object pointers in one vector and announces changes through Changing()
 * and Changed(), except in Reorder(). Add() and AddObject() end in InsertItem(), at the end of a
 * plain list or at the position Find() gives for a sorted one. Find() relies on the items being in
 * LocaleCompareText order, so SetStrings() and InsertObject() refuse to run while sorted_ is set.
 * BeginUpdate() and EndUpdate() share a counter that mutes the handlers and must be paired even
 * when an exception passes through.
 */
#include "StringList.h"

#include <algorithm>
#include <utility>

#include "Exceptions.h"
#include "TextCompare.h"

namespace foldwise {

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(kListIndexError);
}

std::string TStringList::Get(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].string;
}

int TStringList::GetCount() const { return static_cast<int>(items_.size()); }

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].object;
}

void TStringList::PutObject(int index, TObject* object) {
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].object = object;
  Changed();
}

void TStringList::SetStrings(int index, const std::string& s) {
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].string = s;
  Changed();
}

void TStringList::Changing() {
  if (update_count_ == 0 && OnChanging) OnChanging(*this);
}

void TStringList::Changed() {
  if (update_count_ == 0 && OnChange) OnChange(*this);
}

void TStringList::BeginUpdate() {
  // Changing() is silent once the counter is above zero, so the call has to come before the
  // increment.
  if (update_count_ == 0) Changing();
  ++update_count_;
}

void TStringList::EndUpdate() {
  if (update_count_ == 0) return;
  if (--update_count_ == 0) Changed();
}

// Does not check index: callers pass 0 to GetCount(), where GetCount() itself means append.
void TStringList::InsertItem(int index, const std::string& s, TObject* object) {
  Changing();
  items_.insert(items_.begin() + index, Item{s, object});
  Changed();
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const std::string& s, TObject* object) {
  int index = GetCount();
  // Find() overwrites index even on a miss, with the place where s belongs; a plain list skips the
  // call and keeps the end position.
  if (sorted_ && Find(s, index)) {
    switch (duplicates_) {
      case TDuplicates::dupIgnore:
        return index;
      case TDuplicates::dupError:
        throw EListError("String list does not allow duplicates");
      case TDuplicates::dupAccept:
        break;
    }
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::AddItems(std::vector<Item>&& items) {
  if (items.empty()) return;
  if (sorted_) {
    for (Item& item : items) AddObject(item.string, item.object);
    return;
  }
  // Growing first means a failed allocation throws before Changing() is sent or a string is moved.
  if (!items_.empty()) items_.reserve(items_.size() + items.size());
  Changing();
  if (items_.empty()) {
    items_.swap(items);
  } else {
    for (Item& item : items) items_.push_back(std::move(item));
  }
  Changed();
}

void TStringList::Reorder(const std::vector<int>& order) {
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  // Strings are moved out, so an index given twice would find a moved-from string the second time.
  for (const int from : order) sorted.push_back(std::move(items_[static_cast<size_t>(from)]));
  items_.swap(sorted);
}

void TStringList::InsertObject(int index, const std::string& s, TObject* object) {
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  if (index < 0 || index > GetCount()) throw EListError(kListIndexError);
  InsertItem(index, s, object);
}

const std::string& TStringList::StringAt(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].string;
}

void TStringList::MoveLinesTo(TStringList& to) {
  if (&to == this || items_.empty()) return;
  to.BeginUpdate();
  try {
    if (to.sorted_) {
      // AddObject() takes the string by const reference, so this list still has its lines if
      // dupError throws halfway.
      for (Item& item : items_) to.AddObject(item.string, item.object);
    } else {
      to.Changing();
      to.items_.reserve(to.items_.size() + items_.size());
      for (Item& item : items_) to.items_.push_back(std::move(item));
      to.Changed();
    }
  } catch (...) {
    to.EndUpdate();
    throw;
  }
  to.EndUpdate();
  Clear();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  Changed();
}

// On a miss index is the insertion position, from 0 to GetCount(). With a, b, b, c and dupAccept,
// looking for b hits index 1, sets high to 0, passes a and ends with low at 1.
bool TStringList::Find(const std::string& s, int& index) {
  // Binary search; on a hit keep going left so that the first of several
  // equal items is found.
  int low = 0;
  int high = GetCount() - 1;
  bool found = false;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    const int c = LocaleCompareText(Get(mid), s);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        // Without dupAccept a hit ends the search: low = mid lies above high = mid - 1, and index
        // is mid.
        if (duplicates_ != TDuplicates::dupAccept) low = mid;
      }
    }
  }
  index = low;
  return found;
}

int TStringList::IndexOf(const std::string& s) {
  if (sorted_) {
    int index = -1;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < GetCount(); ++i)
    if (LocaleCompareText(Get(i), s) == 0) return i;
  return -1;
}

void TStringList::Sort() {
  if (sorted_ || GetCount() < 2) return;
  Changing();
  std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
    return LocaleCompareText(a.string, b.string) < 0;
  });
  Changed();
}

// Sort() does nothing once sorted_ is set, so the flag goes on after it. Equal items already
// present stay, and switching off leaves the order alone.
void TStringList::SetSorted(bool value) {
  if (value == sorted_) return;
  if (value) Sort();  // while the flag is still off
  sorted_ = value;
}

std::string TStringList::Text() const {
  std::string text;
  const int count = GetCount();
  for (int i = 0; i < count; ++i) {
    text += Get(i);
    text += "\r\n";
  }
  return text;
}

// The text must not view a string of this list, as Clear() destroys those before the first read.
// For "a\r\n\nb" the items are a, an empty one and b: the CR LF pair moves start from 0 to 3, the
// lone LF from 3 to 4.
void TStringList::SetText(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = text.size();
      Add(std::string(text.substr(start, end - start)));
      if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
        start = end + 2;
      else
        start = end + 1;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace foldwise
