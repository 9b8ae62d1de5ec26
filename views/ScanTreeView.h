#pragma once
// TScanTreeView: the kept tree as an expandable hierarchy, over its own
// TScanTreeModel.
//
// Names come first and are elided in the middle, the whole name in the
// tooltip; the Share column is a bar behind its percentage. A header click
// sorts by that column (largest first at start). Keys: the arrows, Right
// and Left to expand and collapse, Home and End, typing a name's start;
// Enter (or a double click) on a directory asks for it to be sized,
// Backspace for the parent of the sized directory, Escape for the popup
// menu. What those requests do is the window's.

#include <QTreeView>

#include <memory>

#include "ScanTreeModel.h"

namespace foldwise {

class TScanTreeView : public QTreeView {
  Q_OBJECT
 public:
  using Index = TScanTree::Index;

  explicit TScanTreeView(QWidget* parent = nullptr);

  TScanTreeModel& Model() { return *model_; }
  const TScanTreeModel& Model() const { return *model_; }

  // Shows `tree` counted by `rules`, its top expanded; the tree already
  // shown keeps its rows, their expansion and the selection.
  void ShowTree(std::shared_ptr<const TScanTree> tree, const TCountRules& rules);
  // The shown tree has grown: its rows again, with the directories that
  // were expanded, the current directory and the scroll position kept.
  void Regrow();
  // Makes directory `d` the current and selected item, its ancestors
  // expanded and its row scrolled into view; false when it has no row.
  bool SelectDir(Index d);
  // The selected item (invalid when none).
  TScanTreeModel::TItem SelectedItem() const;
  QModelIndex SelectedIndex() const;

 signals:
  void SizeIntoRequested(TScanTree::Index dir);
  void SizeParentRequested();
  void PopupRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The columns' widths for the font: the name takes what is left.
  void SizeColumns();

  TScanTreeModel* model_;  // owned as a child
};

}  // namespace foldwise
