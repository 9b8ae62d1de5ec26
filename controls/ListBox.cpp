#include "ListBox.h"

#include <QStyledItemDelegate>

namespace foldwise {
namespace {

// Every line at the list box's ItemHeight.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  explicit FixedHeightDelegate(TListBox* owner) : QStyledItemDelegate(owner), owner_(owner) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(owner_->ItemHeight());
    return size;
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
}

void TListBox::SetItemHeight(int height) {
  item_height_ = height;
  doItemsLayout();
}

}  // namespace foldwise
