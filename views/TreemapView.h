#pragma once
// TTreemapView: the kept tree as a squarified, cushion-shaded treemap, with
// a legend of the file groups below it.
//
// The map is laid out and painted on a worker thread of its own into an
// image the widget then only copies to the screen; a new tree, a new size
// or another measure starts a new layout and cancels the one under way
// (the old picture is shown stretched until the new one is ready). While
// the widget is hidden nothing is laid out.
//
// Mouse: hovering shows the item's path, bytes and files (tooltip and
// StatusTextChanged, as a key does for the current item) and outlines the
// directory it lies in; a click selects, a double click asks for its
// directory to be sized, the right button for the popup menu. Keys: the
// arrows move to the neighbouring tile on that side; after Backspace (or
// with a directory chosen) between the directories of that level. Enter
// asks for the current item's directory to be sized; Backspace moves to
// the directory around the current item, and at the top asks for the
// parent of the sized directory; Escape (or the menu key) asks for the
// popup menu. With the focus and no current item, the first tile (the
// largest at each level down) becomes it. To a screen reader the map is a
// picture named "Map" whose description is the current item's.
// What the requests do is the window's.

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScanTree.h"
#include "TreemapLayout.h"

namespace foldwise {

class TTreemapWorker;
struct TTreemapResult;

class TTreemapView : public QWidget {
  Q_OBJECT
 public:
  using Index = TScanTree::Index;
  static constexpr uint32_t kNoNode = TTreemapNode::kNoNode;

  explicit TTreemapView(QWidget* parent = nullptr);
  ~TTreemapView() override;

  // Shows `tree` (null: nothing) counted by `rules`: files count as many
  // times as the rules take them.
  void SetTree(std::shared_ptr<const TScanTree> tree, const TCountRules& rules);
  const std::shared_ptr<const TScanTree>& Tree() const { return tree_; }
  // Areas by files instead of bytes.
  void SetByFiles(bool byFiles);
  bool ByFiles() const { return by_files_; }

  // Marks the tiles of the files of type `type` (as FileTypeOf gives it;
  // empty: those without one); none: no marks. Another tree clears it.
  void SetHighlightType(std::optional<std::string> type);
  const std::optional<std::string>& HighlightType() const { return highlight_type_; }
  // The file nodes of the layout shown that are marked.
  const std::vector<uint32_t>& HighlightedNodes() const { return highlighted_; }

  // What a point of the map stands for.
  struct TItem {
    bool valid = false;
    TTreemapKind kind = TTreemapKind::Dir;
    Index dir = TScanTree::kNone;   // the directory, or the one the item lies in
    Index file = TScanTree::kNone;  // a file's index
  };
  // The layout shown (in the image's pixels), or null before the first.
  const TTreemapLayout* Layout() const;
  // True while a layout is being made for the tree or size shown.
  bool LayoutPending() const { return pending_; }
  // The item at a point of the widget, and its node.
  TItem ItemAt(QPoint pos) const;
  uint32_t NodeAt(QPoint pos) const;
  // A node's rectangle in the widget's coordinates.
  QRectF NodeRect(uint32_t node) const;
  TItem ItemOfNode(uint32_t node) const;
  // The current (selected) item, and its node (kNoNode when none).
  TItem CurrentItem() const;
  uint32_t CurrentNode() const { return current_; }
  // Makes directory `d` (or its nearest ancestor on the map) the current
  // item, as the window's other views select it; no ItemSelected. Given
  // before the tree's layout is ready, it applies to that layout.
  void SelectDir(Index d);
  // The same for file `file` of directory `dir` (its directory when the
  // file has no tile of its own); kNone for the directory itself.
  void SelectItem(Index dir, Index file);
  // The text of an item: its path, then its bytes and files.
  QString Description(uint32_t node, bool oneLine) const;
  // The part of the widget the map fills (the legend is below it).
  QRect MapRect() const;
  // How long the last layout and its picture took, in milliseconds.
  double LastLayoutMs() const { return last_layout_ms_; }
  double LastRenderMs() const { return last_render_ms_; }
  // Memory held by the layout shown and its picture, in bytes.
  size_t AllocatedBytes() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The user chose an item: a directory (file kNone) or a file of `dir`.
  void ItemSelected(TScanTree::Index dir, TScanTree::Index file);
  void SizeIntoRequested(TScanTree::Index dir);
  void SizeParentRequested();
  // The popup menu for the current item, at `globalPos`.
  void PopupRequested(QPoint globalPos);
  // What the status bar is to show: the hovered item's one-line
  // description, after a key the current item's; empty when the mouse left.
  void StatusTextChanged(const QString& text);
  // A new layout and its picture are shown.
  void LayoutReady();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The marked nodes of the layout shown, for the highlight type.
  void FindHighlighted();
  std::optional<std::string> highlight_type_;
  std::vector<uint32_t> highlighted_;
  // Asks the worker for a layout of the tree at the map's size.
  void Relayout();
  void Accept(std::shared_ptr<TTreemapResult> result);
  // A point of the widget in the layout's pixels.
  QPointF ToLayout(QPointF pos) const;
  void SetCurrent(uint32_t node, bool chosen);
  void SetHover(uint32_t node);
  // With no current item, the first tile becomes it.
  void CurrentFirstTile();
  // The neighbour of the current node on one side (dx, dy), or kNoNode.
  uint32_t Neighbour(int dx, int dy) const;
  // The level the arrows move at from `node`: a frame's depth, or -1.
  int LevelOf(uint32_t node) const;
  // The node standing for `item` in the layout shown, or its nearest
  // ancestor there.
  uint32_t NodeOfItem(const TItem& item) const;
  Index DirToSize(uint32_t node) const;
  void UpdateAccessibleText();
  int LegendHeight() const;
  // Where each group's swatch goes in a legend `width` wide, from its top
  // left, and how many rows that takes.
  std::vector<QPoint> LegendPlaces(int width, int* rows) const;
  void PaintLegend(class QPainter& painter, const QRect& area) const;

  std::shared_ptr<const TScanTree> tree_;
  TCountRules rules_;
  bool by_files_ = false;
  bool dark_ = false;
  std::unique_ptr<TTreemapWorker> worker_;
  uint64_t generation_ = 0;  // of the last request
  bool pending_ = false;
  std::shared_ptr<TTreemapResult> shown_;
  uint32_t current_ = kNoNode;
  TItem current_item_;
  // The level the arrows move at: -1 between tiles, else between the
  // nodes of that depth (after Backspace or a directory chosen).
  int level_ = -1;
  uint32_t hover_ = kNoNode;
  double last_layout_ms_ = 0;
  double last_render_ms_ = 0;
};

}  // namespace foldwise
