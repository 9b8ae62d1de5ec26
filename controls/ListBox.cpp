#include "ListBox.h"

#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

#include "Contrast.h"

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
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (const int width = owner_->BarWidth(index.row()); width > 0) {
      painter->fillRect(QRect(option.rect.left(), option.rect.top() + 1, width, option.rect.height() - 2),
                        owner_->BarColour());
    }
    QStyledItemDelegate::paint(painter, option, index);
  }

 private:
  TListBox* owner_;
};

}  // namespace

const TObject* TListBoxItems::Objects(int index) const {
  return objects_.of.empty() ? nullptr : objects_.of.at(static_cast<size_t>(index));
}

void TListBoxItems::Add(std::string line) {
  const int row = Count();
  beginInsertRows(QModelIndex(), row, row);
  lines_.push_back(std::move(line));
  if (!objects_.of.empty()) objects_.of.push_back(nullptr);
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

void TListBoxItems::Assign(std::vector<std::string> lines, TLineObjects objects) {
  if (!objects.of.empty()) objects.of.resize(lines.size(), nullptr);
  beginResetModel();
  lines.swap(lines_);
  std::swap(objects, objects_);
  endResetModel();
  // A large list takes a while to free: after the new one is on the screen.
  if (lines.size() > 1000) {
    QMetaObject::invokeMethod(
        this, [old = std::make_shared<std::pair<std::vector<std::string>, TLineObjects>>(std::move(lines),
                                                                                           std::move(objects))] {},
        Qt::QueuedConnection);
  }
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

void TListBox::SetBarShare(TBarShare share) {
  bar_share_ = std::move(share);
  viewport()->update();
}

int TListBox::BarWidth(int row) const {
  if (!bar_share_) return 0;
  const double share = std::min(1.0, bar_share_(row));
  if (!(share > 0)) return 0;
  return std::max(1, static_cast<int>(std::lround(share * viewport()->width())));
}

QColor TListBox::BarColour() const {
  const QPalette& colours = palette();
  const QColor base = colours.color(QPalette::Base);
  const QColor highlight = colours.color(QPalette::Highlight);
  constexpr float kShare = 0.3f;
  const QColor mixed = QColor::fromRgbF(base.redF() + (highlight.redF() - base.redF()) * kShare,
                                        base.greenF() + (highlight.greenF() - base.greenF()) * kShare,
                                        base.blueF() + (highlight.blueF() - base.blueF()) * kShare);
  return Readable(mixed, colours.color(QPalette::Text), 7.0);
}

void TListBox::SetItemHeight(int height) {
  item_height_ = height;
  doItemsLayout();
}

}  // namespace foldwise
