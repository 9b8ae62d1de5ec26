#pragma once
// TListBox: a list of text lines, one selected at most, fast with a few
// hundred thousand lines.
//
// The lines are kept as the bytes they were given (paths are byte strings)
// and decoded from UTF-8 only when shown, an ill-formed byte as U+FFFD.
// Every line is ItemHeight pixels high. The horizontal extent is the width
// up to which the list scrolls sideways: 0 (the start) gives no sideways
// scrolling at all; a positive extent gives a horizontal scroll bar while
// the list is narrower than it, and nothing beyond it can be scrolled into
// view, whatever the length of the lines.
//
// Each line may carry an object, for the window to find what the line
// stands for without reading its text: the objects live in a block the
// list shares in owning (copies the window made for it), so that a new
// order of the same lines moves only pointers. A line
// may also show a bar behind its text: the share of the list's width that
// the bar-share function gives for it, in a colour taken from the palette.

#include <QAbstractListModel>
#include <QListView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StringList.h"

namespace foldwise {

class TListBoxItems : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& Strings(int index) const { return lines_.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Lines() const { return lines_; }
  // The objects of the lines: `of` is empty (no line has one) or holds one,
  // possibly null, per line, each kept alive by `owner`.
  struct TLineObjects {
    std::shared_ptr<const void> owner;
    std::vector<const TObject*> of;
  };

  // The object line `index` carries, or null for none.
  const TObject* Objects(int index) const;
  const TLineObjects& LineObjects() const { return objects_; }
  void Add(std::string line);
  void Clear();
  // Replaces every line at once. What the list held before is freed once
  // the events already waiting (the new lines' paint among them) are done.
  void Assign(std::vector<std::string> lines, TLineObjects objects = {});
  // Every line followed by CR LF, as the bytes the lines hold; empty for
  // no lines.
  std::string Text() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<std::string> lines_;
  TLineObjects objects_;
};

class TListBox : public QListView {
  Q_OBJECT
  Q_PROPERTY(int ItemHeight READ ItemHeight WRITE setItemHeight)
 public:
  explicit TListBox(QWidget* parent = nullptr);

  TListBoxItems& Items() { return *items_; }
  const TListBoxItems& Items() const { return *items_; }
  int ItemHeight() const { return item_height_; }
  void SetItemHeight(int height);
  // The setter's name as form files call it.
  void setItemHeight(int height) { SetItemHeight(height); }
  int HorizontalExtent() const { return horizontal_extent_; }
  void SetHorizontalExtent(int pixels);
  // The width in pixels that shows the longest line whole (the line of
  // the most characters, in the list's fixed-pitch font, with the room an
  // item leaves around its text); 0 for an empty list.
  int LinesWidth() const;

  // The share (-1 to 1) of the visible width that the bar of a row takes;
  // none at all without a function or for a share of 0. A negative share
  // (a shrinkage) gives a bar of its size in ShrinkColour.
  using TBarShare = std::function<double(int row)>;
  void SetBarShare(TBarShare share);
  // The bar's length in pixels for `row`: 0 for no bar.
  int BarWidth(int row) const;
  // Whether the bar of `row` stands for a shrinkage.
  bool BarShrinks(int row) const;
  // The bars' colour: the highlight colour mixed into the base, kept light
  // (or dark) enough that the list's text stays readable on it.
  QColor BarColour() const;
  // The same with a red for the highlight, for shrinkages.
  QColor ShrinkColour() const;

 private:
  TBarShare bar_share_;
  TListBoxItems* items_;  // owned as a child
  int item_height_ = 16;
  int horizontal_extent_ = 0;
};

}  // namespace foldwise
