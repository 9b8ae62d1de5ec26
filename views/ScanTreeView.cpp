#include "ScanTreeView.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

#include "Contrast.h"
#include "ResultLine.h"

namespace foldwise {

namespace {

// The Share column: a bar as long as the item's part of its parent, behind
// the percentage, over a faint track of the whole cell.
class ShareDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    item.text.clear();
    QStyle* style = item.widget != nullptr ? item.widget->style() : QApplication::style();
    // The row's ground, selection and focus as for any cell.
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

    const bool selected = (item.state & QStyle::State_Selected) != 0;
    const QPalette& colours = item.palette;
    const QColor ground = selected ? colours.color(QPalette::Highlight) : colours.color(QPalette::Base);
    const QColor ink = selected ? colours.color(QPalette::HighlightedText) : colours.color(QPalette::Text);
    const QColor tint = selected ? colours.color(QPalette::HighlightedText) : colours.color(QPalette::Highlight);
    const QRect track = item.rect.adjusted(2, 2, -2, -2);
    const double share = std::clamp(index.data(TScanTreeModel::ShareRole).toDouble(), 0.0, 1.0);
    painter->save();
    painter->fillRect(track, Mix(ground, tint, 0.08));
    const int width = static_cast<int>(std::lround(share * track.width()));
    if (width > 0) {
      // Light enough (or dark enough) for the percentage to read on it.
      painter->fillRect(QRect(track.left(), track.top(), width, track.height()),
                        Readable(Mix(ground, tint, 0.45), ink, 4.5));
    }
    painter->setPen(ink);
    painter->drawText(track.adjusted(2, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter, text);
    painter->restore();
  }
};

}  // namespace

TScanTreeView::TScanTreeView(QWidget* parent) : QTreeView(parent), model_(new TScanTreeModel(this)) {
  setModel(model_);
  setItemDelegateForColumn(TScanTreeModel::ShareColumn, new ShareDelegate(this));
  setUniformRowHeights(true);
  // Less room for the levels' steps, more for the names.
  setIndentation(std::max(12, fontMetrics().height()));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTextElideMode(Qt::ElideMiddle);
  setAllColumnsShowFocus(true);
  // A double click sizes into a directory, as in the lines; the arrows expand.
  setExpandsOnDoubleClick(false);
  setContextMenuPolicy(Qt::CustomContextMenu);
  // Its items' tool tips (whole names, exact bytes) show whether hints are on or not.
  setProperty("itemToolTips", true);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setSectionResizeMode(TScanTreeModel::NameColumn, QHeaderView::Stretch);
  header()->setSortIndicator(TScanTreeModel::SizeColumn, Qt::DescendingOrder);
  setSortingEnabled(true);
  SizeColumns();

  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    const TScanTreeModel::TItem item = model_->ItemAt(index);
    if (item.valid && item.isDir) emit SizeIntoRequested(item.dir);
  });
}

void TScanTreeView::SizeColumns() {
  // Just wide enough for their texts, so that the names keep the rest of
  // the width: the widest size ("1023.9 MiB"), the top's count of files
  // (the largest), a full share, a date.
  const QFontMetrics metrics(font());
  const int pad = metrics.averageCharWidth() / 2 + 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this);
  auto fit = [&](const QString& sample) { return metrics.horizontalAdvance(sample) + pad; };
  const auto& tree = model_->Tree();
  const int64_t files = tree != nullptr ? std::max<int64_t>(tree->DirAt(TScanTree::kTop).files, 1000) : 1000;
  header()->resizeSection(TScanTreeModel::SizeColumn, fit(QStringLiteral("1023.9 MiB")));
  header()->resizeSection(TScanTreeModel::FilesColumn, fit(QString::fromStdString(FormatCount(files, 0))));
  header()->resizeSection(TScanTreeModel::ShareColumn, fit(QStringLiteral("100.0 %")));
  header()->resizeSection(TScanTreeModel::ModifiedColumn, fit(QStringLiteral("8888-88-88")));
  header()->setMinimumSectionSize(metrics.averageCharWidth() * 4);
}

void TScanTreeView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) SizeColumns();
  QTreeView::changeEvent(event);
}

void TScanTreeView::ShowTree(std::shared_ptr<const TScanTree> tree, const TCountRules& rules) {
  if (tree == model_->Tree()) return;
  model_->SetTree(std::move(tree), rules);
  SizeColumns();
  if (model_->Tree() != nullptr) expand(model_->index(0, 0));
  scrollToTop();
}

void TScanTreeView::Regrow() {
  if (model_->Tree() == nullptr) return;
  // The expanded directories, found from the top down through expanded rows only.
  std::vector<Index> expanded;
  std::vector<QModelIndex> pending{model_->index(0, 0)};
  while (!pending.empty()) {
    const QModelIndex at = pending.back();
    pending.pop_back();
    if (!isExpanded(at)) continue;
    expanded.push_back(model_->ItemAt(at).dir);
    for (int row = 0; row < model_->rowCount(at); ++row) {
      const QModelIndex child = model_->index(row, 0, at);
      if (model_->ItemAt(child).isDir) pending.push_back(child);
    }
  }
  const TScanTreeModel::TItem current = model_->ItemAt(currentIndex());
  const int scrolled = verticalScrollBar()->value();
  model_->Regrow();
  for (Index d : expanded) expand(model_->IndexOfDir(d));
  if (current.valid && current.isDir) {
    const QModelIndex index = model_->IndexOfDir(current.dir);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  verticalScrollBar()->setValue(scrolled);
}

bool TScanTreeView::SelectDir(Index d) {
  const QModelIndex index = model_->IndexOfDir(d);
  if (!index.isValid()) return false;
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) expand(up);
  setCurrentIndex(index);
  scrollTo(index);
  return true;
}

QModelIndex TScanTreeView::SelectedIndex() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? QModelIndex() : rows.constFirst();
}

TScanTreeModel::TItem TScanTreeView::SelectedItem() const { return model_->ItemAt(SelectedIndex()); }

void TScanTreeView::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier) {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter: {
        const TScanTreeModel::TItem item = model_->ItemAt(currentIndex());
        if (item.valid && item.isDir) emit SizeIntoRequested(item.dir);
        event->accept();
        return;
      }
      case Qt::Key_Backspace:
        emit SizeParentRequested();
        event->accept();
        return;
      case Qt::Key_Escape:
        emit PopupRequested();
        event->accept();
        return;
      default: break;
    }
  }
  QTreeView::keyPressEvent(event);
}

}  // namespace foldwise
