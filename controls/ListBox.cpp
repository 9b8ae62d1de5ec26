/*
 * Keeps a list's lines as raw bytes in a model, and lets a delegate give them one fixed size and
 * paint bars behind their text. The view asks the model for text only as it needs it, and the
 * delegate asks the list box for the extent, the height and the bar of each row. Replacing the
 * lines swaps in whole vectors within a model reset, so the cost does not grow with per-line
 * notifications.
 */
#include "ListBox.h"

#include <QPainter>
#include <QStyle>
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
    // The bar goes down before the base class paints, so the text lies on top; one pixel is left
    // free above and below it.
    if (const int width = owner_->BarWidth(index.row()); width > 0) {
      painter->fillRect(QRect(option.rect.left(), option.rect.top() + 1, width, option.rect.height() - 2),
                        owner_->BarShrinks(index.row()) ? owner_->ShrinkColour() : owner_->BarColour());
    }
    QStyledItemDelegate::paint(painter, option, index);
  }

 private:
  TListBox* owner_;
};

}  // namespace

const TObject* TListBoxItems::Objects(int index) const {
  // An empty block means null for whatever index is asked; otherwise an index out of range throws.
  return objects_.of.empty() ? nullptr : objects_.of.at(static_cast<size_t>(index));
}

void TListBoxItems::Add(std::string line) {
  const int row = Count();
  beginInsertRows(QModelIndex(), row, row);
  lines_.push_back(std::move(line));
  // Once the block is in use it must keep one entry per line, so a line added later gets a null.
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
  // A block that is too short is padded with nulls and one too long is cut, which keeps its
  // indexes in step with the lines.
  if (!objects.of.empty()) objects.of.resize(lines.size(), nullptr);
  beginResetModel();
  lines.swap(lines_);
  std::swap(objects, objects_);
  endResetModel();
  // A large list takes a while to free: after the new one is on the screen.
  if (lines.size() > 1000) {
    // After the swaps the parameters hold the old contents, so the size tested is that of the old
    // list: putting 5 lines in place of 200000 takes this path. The queued call does nothing
    // itself; its capture frees the lines and the objects' owner when the call is discarded.
    // Smaller lists are freed on return.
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
  // The view may measure one line and use its size for all, so a changed height or extent needs a
  // new layout to take effect.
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

int TListBox::LinesWidth() const {
  int longest = -1;
  size_t most = 0;
  for (int row = 0; row < items_->Count(); ++row) {
    // Characters, not bytes: every byte but a UTF-8 continuation byte.
    const std::string& line = items_->Strings(row);
    // A line has at most as many characters as bytes, so one with no more bytes than the best
    // count cannot win and is not counted. Among equals the first line stays.
    if (line.size() <= most) continue;
    const size_t characters = static_cast<size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (characters > most) {
      most = characters;
      longest = row;
    }
  }
  // No row was chosen when the list is empty or holds only empty lines.
  if (longest < 0) return 0;
  const QString text = items_->index(longest).data(Qt::DisplayRole).toString();
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  // The margin counts on both sides: with a style margin of 2 it is 3, and the result is the
  // text's width plus 8.
  return fontMetrics().horizontalAdvance(text) + 2 * margin + 2;
}

void TListBox::SetBarShare(TBarShare share) {
  bar_share_ = std::move(share);
  viewport()->update();
}

int TListBox::BarWidth(int row) const {
  if (!bar_share_) return 0;
  const double share = std::min(1.0, std::abs(bar_share_(row)));
  if (!(share > 0)) return 0;
  // In a viewport 400 pixels wide a share of -0.25 gives 100 pixels, and 0.0005 rounds to 0 but is
  // raised to 1 so that a tiny share still shows.
  return std::max(1, static_cast<int>(std::lround(share * viewport()->width())));
}

bool TListBox::BarShrinks(int row) const { return bar_share_ && bar_share_(row) < 0; }

namespace {

// `tint` mixed into the list's base at 30%, readable under its text.
QColor BarMix(const QPalette& colours, const QColor& tint) {
  return Readable(Mix(colours.color(QPalette::Base), tint, 0.3), colours.color(QPalette::Text), 7.0);
}

}  // namespace

QColor TListBox::BarColour() const { return BarMix(palette(), palette().color(QPalette::Highlight)); }

// The red is fixed, but the base it is mixed into still follows the palette.
QColor TListBox::ShrinkColour() const { return BarMix(palette(), QColor(0xd0, 0x30, 0x30)); }

void TListBox::SetItemHeight(int height) {
  item_height_ = height;
  doItemsLayout();
}

}  // namespace foldwise
