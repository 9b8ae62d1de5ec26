#pragma once
// TStringList: an ordered list of strings, each with an optional object.
//
// What callers rely on:
//  - Indexes run from 0 to Count()-1; any other index raises EListError
//    ("List index out of bounds").
//  - Every change is bracketed by Changing() and Changed(), which call the
//    OnChanging / OnChange handlers unless a BeginUpdate() is open. The
//    outermost BeginUpdate() sends one Changing, the matching EndUpdate()
//    one Changed.
//  - Text() gives every item followed by CR LF; SetText() splits at CR LF,
//    a lone CR or a lone LF, and a break at the very end adds no empty item.
//  - In Sorted mode, Add() inserts where Find() says (binary search over the
//    whole strings with LocaleCompareText) and Duplicates decides what an
//    equal string does; IndexOf() answers through Find().
//  - The list never frees the objects it holds; descendants may.
//
// Get, GetCount, GetObject, PutObject, Exchange, Clear, Delete, Find, Sort,
// Changing and Changed are virtual so that a descendant can override them.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace foldwise {

// Root of objects that list items can carry; deleting through it is safe.
class TObject {
 public:
  virtual ~TObject() = default;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
 public:
  using TNotifyEvent = std::function<void(TStringList& sender)>;

  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  int Count() const { return GetCount(); }
  std::string Strings(int index) const { return Get(index); }
  // The stored string itself, without a copy: for reading a plain list's
  // lines, as it does not go through a descendant's Get.
  const std::string& StringAt(int index) const;
  void SetStrings(int index, const std::string& s);
  TObject* Objects(int index) const { return GetObject(index); }
  void SetObjects(int index, TObject* object) { PutObject(index, object); }

  // Appends (or, while Sorted, inserts in order); gives the item's index, or
  // the index of the equal item that dupIgnore kept.
  virtual int Add(const std::string& s);
  int AddObject(const std::string& s, TObject* object);
  // A line with its object, as the list holds them.
  struct Item {
    std::string string;
    TObject* object = nullptr;
  };
  // Appends `items` in their order (through AddObject while Sorted),
  // moving the strings; an empty list takes them over whole. Unsorted, it
  // is one change, and should memory run out, nothing is added.
  void AddItems(std::vector<Item>&& items);
  void Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }
  void InsertObject(int index, const std::string& s, TObject* object);
  virtual void Clear();
  virtual void Delete(int index);
  virtual void Exchange(int index1, int index2);
  virtual bool Find(const std::string& s, int& index);
  virtual int IndexOf(const std::string& s);
  // Whole-string sort with LocaleCompareText; does nothing while Sorted.
  virtual void Sort();

  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates value) { duplicates_ = value; }

  // Moves every line, with its object, to the end of `to` (through its
  // Add while it is Sorted) and leaves this list empty: the lines are moved,
  // not copied.
  void MoveLinesTo(TStringList& to);

  std::string Text() const;
  void SetText(std::string_view text);

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return update_count_; }

  TNotifyEvent OnChanging;
  TNotifyEvent OnChange;

 protected:
  virtual std::string Get(int index) const;
  virtual int GetCount() const;
  virtual TObject* GetObject(int index) const;
  virtual void PutObject(int index, TObject* object);
  virtual void Changing();
  virtual void Changed();

  // Raises EListError unless 0 <= index < Count().
  void CheckIndex(int index) const;
  // Puts the items in the order `order` gives: the item at index order[k]
  // goes to index k. `order` is a permutation of 0..Count()-1.
  void Reorder(const std::vector<int>& order);

 private:
  void InsertItem(int index, const std::string& s, TObject* object);

  std::vector<Item> items_;
  bool sorted_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  int update_count_ = 0;
};

}  // namespace foldwise
