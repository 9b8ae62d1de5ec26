#include "ListBox.h"

#include <QStyledItemDelegate>

#include <algorithm>

namespace foldwise {
namespace {

// Every line ItemHeight high and as wide as the horizontal extent, so that
// the extent alone decides how far the list scrolls sideways.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  explicit FixedHeightDelegate(TListBox* owner) : QStyledItemDelegate(owner), owner_(owner) {}
  QSize sizeHint(const QStyleOptionViewItem& /*option*/, const QModelIndex& /*index*/) const override {
    return {owner_->HorizontalExtent(), owner_->ItemHeight()};
  }

 private:
  TListBox* owner_;
};

}  // namespace

void TListBoxItems::Add(std::string line) {
  const int row = Count();
  beginInsertRows(QModelIndex(), row, row);
  lines_.push_back(std::move(line));
  endInsertRows();
}

std::string TListBoxItems::Text() const {
  size_t size = 0;
  for (const std::string& line : lines_) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void TListBoxItems::Clear() { Assign({}); }

void TListBoxItems::Assign(std::vector<std::string> lines) {
  beginResetModel();
  lines_ = std::move(lines);
  endResetModel();
}

int TListBoxItems::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Count();
}

QVariant TListBoxItems::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= Count()) return {};
  const std::string& line = lines_[static_cast<size_t>(index.row())];
  return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

TListBox::TListBox(QWidget* parent) : QListView(parent), items_(new TListBoxItems(this)) {
  setModel(items_);
  setItemDelegate(new FixedHeightDelegate(this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Long lines are cut at the extent, never shortened with an ellipsis.
  setTextElideMode(Qt::ElideNone);
}

void TListBox::SetHorizontalExtent(int pixels) {
  horizontal_extent_ = std::max(0, pixels);
  doItemsLayout();
}

void TListBox::SetItemHeight(int height) {
  item_height_ = height;
  doItemsLayout();
}

}  // namespace foldwise
