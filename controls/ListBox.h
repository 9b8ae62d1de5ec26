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

#include <QAbstractListModel>
#include <QListView>

#include <string>
#include <vector>

namespace foldwise {

class TListBoxItems : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& Strings(int index) const { return lines_.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Lines() const { return lines_; }
  void Add(std::string line);
  void Clear();
  // Replaces every line at once.
  void Assign(std::vector<std::string> lines);
  // Every line followed by CR LF, as the bytes the lines hold; empty for
  // no lines.
  std::string Text() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<std::string> lines_;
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

 private:
  TListBoxItems* items_;  // owned as a child
  int item_height_ = 16;
  int horizontal_extent_ = 0;
};

}  // namespace foldwise
