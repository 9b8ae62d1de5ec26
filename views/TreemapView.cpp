/*
 * Shows a tree as a map of tiles above a legend, and turns mouse and keys into selection, status
 * texts and requests. Relayout numbers a request and hands it to one worker thread, which lays out
 * and paints; the result is queued back to the widget's thread, where Accept makes it the shown
 * one. Questions about tiles are answered from that shown result, scaled to the present size, so
 * an older picture stays usable while a newer one is made. Node numbers hold for one layout, so
 * the selection is also kept as an item and looked up again in the next.
 */
#include "TreemapView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QFile>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "FileTables.h"
#include "ResultLine.h"
#include "TreemapRender.h"

namespace foldwise {

// What the worker needs, held by value or shared pointer, so that it reads nothing of the widget
// while it runs. `generation` comes back in the result and tells Accept how old that is.
struct TTreemapRequest {
  std::shared_ptr<const TScanTree> tree;
  TCountRules rules;
  QSize pixels;
  bool byFiles = false;
  TTreemapColours colours;
  uint64_t generation = 0;
};

struct TTreemapResult {
  std::shared_ptr<const TScanTree> tree;
  TTreemapLayout layout;
  QImage image;
  uint64_t generation = 0;
  double layoutMs = 0;
  double renderMs = 0;
};

// One thread that lays out and paints the latest request; a new request
// cancels the one under way. Results go to `done` on the worker thread.
class TTreemapWorker {
 public:
  using Done = std::function<void(std::shared_ptr<TTreemapResult>)>;
  explicit TTreemapWorker(Done done) : done_(std::move(done)) {}
  ~TTreemapWorker() {
    {
      // stop_ is set under the mutex, so the worker cannot miss it between testing its condition
      // and going to sleep. cancel_ breaks off the work under way, and a request still waiting is
      // dropped, as Run tests stop_ first.
      std::lock_guard lock(mutex_);
      stop_ = true;
      cancel_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void Request(TTreemapRequest request) {
    {
      std::lock_guard lock(mutex_);
      // Overwrites a request not yet taken: three resizes during one layout leave one request to
      // do.
      pending_ = std::move(request);
      cancel_ = true;
      // The thread starts with the first request, so a view that is never shown has none.
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    for (;;) {
      TTreemapRequest request;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || pending_.has_value(); });
        if (stop_) return;
        request = std::move(*pending_);
        pending_.reset();
        // Cleared under the same lock that takes the request. A later Request sets it again and
        // leaves pending_ filled, so its cancel cannot be lost.
        cancel_ = false;
      }
      auto result = std::make_shared<TTreemapResult>();
      result->tree = request.tree;
      result->generation = request.generation;
      const auto start = Clock::now();
      TTreemapOptions options;
      options.byFiles = request.byFiles;
      const TTreemapRect bounds{0, 0, static_cast<double>(request.pixels.width()),
                                static_cast<double>(request.pixels.height())};
      result->layout = LayoutTreemap(*request.tree, request.rules, bounds, options, &cancel_);
      if (cancel_) continue;
      const auto laidOut = Clock::now();
      result->image = RenderTreemap(result->layout, request.pixels, request.colours, &cancel_);
      if (cancel_) continue;
      result->layoutMs = std::chrono::duration<double, std::milli>(laidOut - start).count();
      result->renderMs = std::chrono::duration<double, std::milli>(Clock::now() - laidOut).count();
      done_(std::move(result));
    }
  }

  Done done_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<TTreemapRequest> pending_;
  bool stop_ = false;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

namespace {

bool DarkPalette(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// A node holds its file's index and not its name, so the directory's files are gone through to
// find it; empty when none has that index.
std::string FileName(const TScanTree& tree, TScanTree::Index dir, TScanTree::Index file) {
  std::string name;
  tree.ForEachFile(dir, [&](TScanTree::Index index, const TScanTree::File& f) {
    if (index == file) name = f.name;
  });
  return name;
}

QString Count(int64_t value) { return QString::fromStdString(FormatCount(value, 0)); }

// To a screen reader the map is a picture named "Map", its description the
// current tile's.
QAccessibleInterface* MapAccessible(const QString& key, QObject* object) {
  if (key != QLatin1String(TTreemapView::staticMetaObject.className()) || !object->isWidgetType()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
}

}  // namespace

TTreemapView::TTreemapView(QWidget* parent) : QWidget(parent) {
  // A static initialiser runs once, so a second view does not install the factory again.
  static const bool accessible = (QAccessible::installFactory(MapAccessible), true);
  (void)accessible;
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // Qt then clears nothing before a paint, so paintEvent has to fill both the map and the legend.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAccessibleName(QStringLiteral("Map"));
  // Its tool tips are the tiles' own, shown whatever the window's hints.
  setProperty("itemToolTips", true);
  dark_ = DarkPalette(palette());
  // Called on the worker thread, so it just posts: Accept runs on the widget's thread, and the
  // shown state needs no lock. With the view as context, calls still queued are dropped when it is
  // destroyed.
  worker_ = std::make_unique<TTreemapWorker>([this](std::shared_ptr<TTreemapResult> result) {
    QMetaObject::invokeMethod(this, [this, result] { Accept(result); }, Qt::QueuedConnection);
  });
}

TTreemapView::~TTreemapView() { worker_.reset(); }

void TTreemapView::SetTree(std::shared_ptr<const TScanTree> tree, const TCountRules& rules) {
  // Another tree makes the old indices meaningless, so marks, selection and picture go. The same
  // tree given again keeps them while its new layout is made. Dropping shown_ here also keeps the
  // rule that a shown result belongs to tree_, on which FindHighlighted relies.
  if (tree != tree_) {
    highlight_type_.reset();
    highlighted_.clear();
    shown_.reset();
    current_ = hover_ = kNoNode;
    current_item_ = {};
    level_ = -1;
  }
  tree_ = std::move(tree);
  rules_ = rules;
  Relayout();
}

void TTreemapView::SetHighlightType(std::optional<std::string> type) {
  highlight_type_ = std::move(type);
  FindHighlighted();
  update();
}

void TTreemapView::FindHighlighted() {
  highlighted_.clear();
  if (!highlight_type_.has_value() || shown_ == nullptr || tree_ == nullptr) return;
  // The file tiles by record, then their names directory by directory.
  std::unordered_map<Index, uint32_t> tiles;
  std::vector<Index> dirs;
  const std::vector<TTreemapNode>& nodes = shown_->layout.nodes;
  for (uint32_t n = 0; n < nodes.size(); ++n) {
    if (nodes[n].kind != TTreemapKind::File) continue;
    tiles.emplace(nodes[n].file, n);
    if (dirs.empty() || dirs.back() != nodes[n].dir) dirs.push_back(nodes[n].dir);
  }
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  std::string buffer;
  for (const Index d : dirs) {
    tree_->ForEachFile(d, [&](Index index, const TScanTree::File& f) {
      const auto tile = tiles.find(index);
      if (tile != tiles.end() && FileTypeOf(f.name, buffer) == *highlight_type_) highlighted_.push_back(tile->second);
    });
  }
  std::sort(highlighted_.begin(), highlighted_.end());
}

void TTreemapView::SetByFiles(bool byFiles) {
  if (byFiles == by_files_) return;
  by_files_ = byFiles;
  Relayout();
}

size_t TTreemapView::AllocatedBytes() const {
  if (shown_ == nullptr) return 0;
  return shown_->layout.AllocatedBytes() + static_cast<size_t>(shown_->image.sizeInBytes());
}

const TTreemapLayout* TTreemapView::Layout() const { return shown_ != nullptr ? &shown_->layout : nullptr; }

void TTreemapView::Relayout() {
  // Raised before the early returns, so a result still under way counts as out of date even when
  // no new request follows.
  ++generation_;
  if (tree_ == nullptr || tree_->Empty()) {
    shown_.reset();
    pending_ = false;
    current_ = hover_ = kNoNode;
    UpdateAccessibleText();
    update();
    return;
  }
  // Stays true through the two returns below, so that showEvent asks again; an empty map is asked
  // for again by the next resize.
  pending_ = true;
  if (!isVisible()) return;  // laid out when shown
  // Laid out in device pixels: a 400 by 300 map at ratio 1.5 asks for 600 by 450, and is drawn
  // back at 400 by 300 without losing sharpness.
  const QSize pixels = MapRect().size() * devicePixelRatioF();
  if (pixels.isEmpty()) return;
  TTreemapRequest request;
  request.tree = tree_;
  request.rules = rules_;
  request.pixels = pixels;
  request.byFiles = by_files_;
  request.colours = TreemapColours(dark_);
  request.generation = generation_;
  worker_->Request(std::move(request));
}

void TTreemapView::Accept(std::shared_ptr<TTreemapResult> result) {
  // A result older than the one shown comes too late; one older than the
  // last request is still better than a stretched picture.
  if (shown_ != nullptr && result->generation <= shown_->generation) return;
  if (result->tree != tree_) return;
  result->image.setDevicePixelRatio(devicePixelRatioF());
  shown_ = std::move(result);
  // False once the latest request has arrived; still true when this result was overtaken by a
  // newer request.
  pending_ = shown_->generation != generation_;
  last_layout_ms_ = shown_->layoutMs;
  last_render_ms_ = shown_->renderMs;
  // From here the node numbers are the new layout's, so marks, current tile and hover are found
  // again before anything paints or describes them.
  FindHighlighted();
  current_ = NodeOfItem(current_item_);
  if (current_ != kNoNode) level_ = LevelOf(current_);
  if (hasFocus()) CurrentFirstTile();
  hover_ = kNoNode;
  if (underMouse()) SetHover(NodeAt(mapFromGlobal(QCursor::pos())));
  UpdateAccessibleText();
  update();
  emit LayoutReady();
}

QRect TTreemapView::MapRect() const {
  QRect r = rect();
  // In a widget lower than its legend this comes out empty, which Relayout, ToLayout and NodeRect
  // check for.
  r.setBottom(r.bottom() - LegendHeight());
  return r;
}

int TTreemapView::LegendHeight() const {
  int rows = 1;
  LegendPlaces(width(), &rows);
  return rows * (fontMetrics().height() + 2) + 4;
}

// LegendHeight and PaintLegend both take their places from here, so the room reserved and the rows
// painted agree as long as both pass the same width.
std::vector<QPoint> TTreemapView::LegendPlaces(int width, int* rows) const {
  // The groups in rows, as many to a row as fit (at least one).
  const QFontMetrics metrics = fontMetrics();
  const int swatch = metrics.ascent() - 1;
  const int line = metrics.height() + 2;
  std::vector<QPoint> places;
  int x = 4;
  int y = 2;
  for (int g = 0; g < kFileGroupCount; ++g) {
    const int w = swatch + 4 + metrics.horizontalAdvance(QString::fromLatin1(FileGroupName(static_cast<TFileGroup>(g))));
    if (x > 4 && x + w > width - 4) {
      x = 4;
      y += line;
    }
    places.emplace_back(x, y);
    x += w + 12;
  }
  // With a line of 18, a last y of 38 gives 36 / 18 + 1 = 3 rows.
  if (rows != nullptr) *rows = (y - 2) / line + 1;
  return places;
}

QSize TTreemapView::sizeHint() const { return {400, 300}; }
QSize TTreemapView::minimumSizeHint() const { return {80, 40 + LegendHeight()}; }

QPointF TTreemapView::ToLayout(QPointF pos) const {
  const QRect map = MapRect();
  if (shown_ == nullptr || map.isEmpty()) return {-1, -1};
  // Scaled by the shown layout's bounds and not by the pixel ratio, so a stretched older picture
  // still answers for the tile seen: with bounds 600 wide on a map 400 wide, 100 becomes 150.
  const TTreemapRect& b = shown_->layout.bounds;
  return {(pos.x() - map.x()) * b.w / map.width(), (pos.y() - map.y()) * b.h / map.height()};
}

QRectF TTreemapView::NodeRect(uint32_t node) const {
  const QRect map = MapRect();
  if (shown_ == nullptr || node >= shown_->layout.nodes.size() || map.isEmpty()) return {};
  const TTreemapRect& b = shown_->layout.bounds;
  const TTreemapNode& n = shown_->layout.nodes[node];
  const double sx = map.width() / b.w;
  const double sy = map.height() / b.h;
  return {map.x() + n.x * sx, map.y() + n.y * sy, n.w * sx, n.h * sy};
}

uint32_t TTreemapView::NodeAt(QPoint pos) const {
  if (shown_ == nullptr) return kNoNode;
  // Half a pixel in, to test the pixel's centre and not its corner, which may lie on the border of
  // two tiles.
  const QPointF at = ToLayout(QPointF(pos) + QPointF(0.5, 0.5));
  return shown_->layout.NodeAt(at.x(), at.y());
}

TTreemapView::TItem TTreemapView::ItemOfNode(uint32_t node) const {
  if (shown_ == nullptr || node >= shown_->layout.nodes.size()) return {};
  const TTreemapNode& n = shown_->layout.nodes[node];
  return {true, n.kind, n.dir, n.file};
}

TTreemapView::TItem TTreemapView::ItemAt(QPoint pos) const { return ItemOfNode(NodeAt(pos)); }

TTreemapView::TItem TTreemapView::CurrentItem() const { return current_ != kNoNode ? ItemOfNode(current_) : TItem{}; }

// Finds the item's own tile, or else the nearest directory upwards that has a node: a file without
// a tile lands on its directory, or on that one's parent. kNoNode comes back when the climb passes
// the top.
uint32_t TTreemapView::NodeOfItem(const TItem& item) const {
  if (shown_ == nullptr || !item.valid) return kNoNode;
  const TTreemapLayout& layout = shown_->layout;
  if (item.kind == TTreemapKind::File) {
    const uint32_t node = layout.NodeOfFile(item.dir, item.file);
    if (node != kNoNode) return node;
  }
  for (Index d = item.dir; d != TScanTree::kNone; d = shown_->tree->DirAt(d).parent) {
    const uint32_t node = layout.NodeOfDir(d);
    if (node != kNoNode) return node;
  }
  return kNoNode;
}

void TTreemapView::SelectDir(Index d) { SelectItem(d, TScanTree::kNone); }

void TTreemapView::SelectItem(Index dir, Index file) {
  if (tree_ == nullptr || dir >= tree_->DirCount()) return;
  // Kept as asked, even without a layout or a tile for it: Accept looks it up again, so a file
  // lost in a small map is found when a larger one has room. Nothing is emitted, unlike for a
  // click.
  current_item_ = {true, file == TScanTree::kNone ? TTreemapKind::Dir : TTreemapKind::File, dir, file};
  current_ = NodeOfItem(current_item_);
  if (current_ != kNoNode) level_ = LevelOf(current_);
  UpdateAccessibleText();
  update();
}

void TTreemapView::SetCurrent(uint32_t node, bool chosen) {
  if (shown_ == nullptr || node >= shown_->layout.nodes.size()) return;
  current_ = node;
  current_item_ = ItemOfNode(node);
  // The arrow keys pass false, as they must go on at the level they started from; a tile met above
  // that level would otherwise reset it.
  if (chosen) level_ = LevelOf(node);
  UpdateAccessibleText();
  update();
}

void TTreemapView::SetHover(uint32_t node) {
  if (node == hover_) return;
  hover_ = node;
  update();
  emit StatusTextChanged(node == kNoNode ? QString() : Description(node, true));
}

QString TTreemapView::Description(uint32_t node, bool oneLine) const {
  if (shown_ == nullptr || node >= shown_->layout.nodes.size()) return {};
  const TScanTree& tree = *shown_->tree;
  const TTreemapNode& n = shown_->layout.nodes[node];
  std::string path = tree.DirPath(n.dir);
  QString what;
  switch (n.kind) {
    case TTreemapKind::Dir: break;
    case TTreemapKind::File:
      path += FileName(tree, n.dir, n.file);
      what = QString::fromLatin1(FileGroupName(n.group));
      break;
    case TTreemapKind::Merged: what = QStringLiteral("%1 items too small to show").arg(Count(n.items)); break;
    case TTreemapKind::Rest: what = QStringLiteral("counted without a kept file"); break;
  }
  // Escaped while still raw bytes and decoded afterwards, since a path need not be valid text.
  const QString shownPath = QFile::decodeName(QByteArray::fromStdString(Escaped(path, TEscapeForm::Line)));
  QString counts = QStringLiteral("%1 Bytes in %2 Files").arg(Count(n.bytes), Count(n.files));
  // Below 1024 the unit would be bytes again: 1000 adds nothing, 1536 adds "(1.5 KiB)".
  if (n.bytes >= 1024) {
    counts += QStringLiteral(" (%1)").arg(QLocale::c().formattedDataSize(n.bytes, 1, QLocale::DataSizeIecFormat));
  }
  QString text = shownPath;
  if (!what.isEmpty()) text += QStringLiteral(" (%1)").arg(what);
  text += oneLine ? QStringLiteral("  -  ") : QStringLiteral("\n");
  return text + counts;
}

void TTreemapView::UpdateAccessibleText() {
  const QString text = current_ != kNoNode ? Description(current_, true) : QString();
  if (text != accessibleDescription()) setAccessibleDescription(text);
}

// For a file or for items taken together this is the directory holding them. Callers need a shown
// layout and a node within it.
TScanTree::Index TTreemapView::DirToSize(uint32_t node) const { return shown_->layout.nodes[node].dir; }

// One of dx and dy must be non-zero, as keyPressEvent sees to: with both zero the point would stay
// inside the current node and the loop would not end. Otherwise it ends at the latest where the
// point leaves the map.
uint32_t TTreemapView::Neighbour(int dx, int dy) const {
  if (shown_ == nullptr || current_ == kNoNode) return kNoNode;
  const TTreemapLayout& layout = shown_->layout;
  const TTreemapNode& from = layout.nodes[current_];
  // From the middle of the side faced, a pixel at a time, to the first
  // tile that is not the current one; at a level, to the first node that is
  // neither the current one nor around it, taken at that level (or a tile
  // above it), never a frame's margin.
  double x = from.x + from.w / 2.0;
  double y = from.y + from.h / 2.0;
  if (dx > 0) x = from.x + from.w + 0.5;
  if (dx < 0) x = from.x - 0.5;
  if (dy > 0) y = from.y + from.h + 0.5;
  if (dy < 0) y = from.y - 0.5;
  const auto frame = [&layout](uint32_t node) { return layout.nodes[node].end > node + 1; };
  for (;; x += dx, y += dy) {
    const uint32_t hit = layout.NodeAt(x, y);
    if (hit == kNoNode) return kNoNode;
    if (level_ < 0) {
      // Between tiles: past the current one and the margins of frames.
      if (layout.Within(current_, hit) || frame(hit)) continue;
      return hit;
    }
    // Climbs from the node hit to the level in use: with level_ 2, a tile at depth 4 goes up two
    // parents, and one at depth 1 is taken as it is.
    uint32_t at = hit;
    while (layout.nodes[at].depth > level_ && layout.nodes[at].parent != kNoNode) at = layout.nodes[at].parent;
    if (layout.Within(current_, at)) continue;
    // The margin of a frame above the level: what lies inside comes next.
    if (at == hit && frame(at) && layout.nodes[at].depth < level_) continue;
    return at;
  }
}

int TTreemapView::LevelOf(uint32_t node) const {
  const TTreemapNode& n = shown_->layout.nodes[node];
  // A frame gives its depth, and the arrows then move between nodes of that depth; a tile gives
  // -1, and they move from tile to tile.
  return n.end > node + 1 ? n.depth : -1;
}

void TTreemapView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect map = MapRect();
  if (shown_ != nullptr && !shown_->image.isNull()) {
    // Back in widget units. A difference from the map's size means that the picture has to be
    // stretched to fit, and smoothing is worth its cost just then.
    const QSizeF imageSize = QSizeF(shown_->image.size()) / shown_->image.devicePixelRatio();
    if (imageSize != QSizeF(map.size())) painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(map), shown_->image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  } else {
    painter.fillRect(map, palette().color(QPalette::Base));
    if (tree_ == nullptr) {
      painter.setPen(palette().color(QPalette::PlaceholderText));
      painter.drawText(map, Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("The map shows the last sizing."));
    }
  }
  if (shown_ != nullptr) {
    // The marked type's tiles: hatched in white over their colour (no
    // group's colour), edged light over dark so that it shows on every one.
    for (const uint32_t node : highlighted_) {
      const QRectF r = NodeRect(node).adjusted(0.5, 0.5, -0.5, -0.5);
      painter.fillRect(r, QBrush(QColor(255, 255, 255, 200), Qt::BDiagPattern));
      painter.setPen(QPen(Qt::black, 3));
      painter.drawRect(r);
      painter.setPen(QPen(Qt::white, 1));
      painter.drawRect(r);
    }
    // The directory the hovered item lies in: a light line over a dark one,
    // seen on every colour.
    if (hover_ != kNoNode) {
      const uint32_t parent = shown_->layout.nodes[hover_].parent;
      const QRectF r = NodeRect(parent != kNoNode ? parent : hover_).adjusted(0.5, 0.5, -0.5, -0.5);
      painter.setPen(QPen(Qt::black, 3));
      painter.drawRect(r);
      painter.setPen(QPen(Qt::white, 1));
      painter.drawRect(r);
    }
    if (current_ != kNoNode) {
      // A tile too small to see its outline gets one of at least 8 pixels.
      QRectF r = NodeRect(current_).adjusted(1, 1, -1, -1);
      // Six pixels and the 2-pixel pen, half of it outside, make the eight. setSize keeps the top
      // left corner, hence the move back to the centre.
      if (r.width() < 6 || r.height() < 6) {
        const QPointF centre = r.center();
        r.setSize(r.size().expandedTo(QSizeF(6, 6)));
        r.moveCenter(centre);
      }
      const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
      painter.setPen(QPen(palette().color(group, QPalette::Highlight), 2));
      painter.drawRect(r);
      painter.setPen(QPen(palette().color(group, QPalette::HighlightedText), 1, Qt::DotLine));
      painter.drawRect(r.adjusted(1.5, 1.5, -1.5, -1.5));
    }
  }
  QRect legend = rect();
  legend.setTop(map.bottom() + 1);
  PaintLegend(painter, legend);
}

void TTreemapView::PaintLegend(QPainter& painter, const QRect& area) const {
  painter.fillRect(area, palette().color(QPalette::Window));
  const TTreemapColours colours = TreemapColours(dark_);
  const QFontMetrics metrics = fontMetrics();
  const int swatch = metrics.ascent() - 1;
  const int line = metrics.height() + 2;
  const std::vector<QPoint> places = LegendPlaces(area.width(), nullptr);
  painter.setPen(palette().color(QPalette::WindowText));
  // A stopped run's tree says so at the legend's end.
  if (tree_ != nullptr && tree_->Origin().incomplete) {
    painter.drawText(area.adjusted(4, 0, -4, 0), Qt::AlignRight | Qt::AlignBottom, QStringLiteral("Incomplete"));
  }
  for (int g = 0; g < kFileGroupCount; ++g) {
    const QString name = QString::fromLatin1(FileGroupName(static_cast<TFileGroup>(g)));
    const QPoint at = area.topLeft() + places[static_cast<size_t>(g)];
    const QRect box(at.x(), at.y() + (line - swatch) / 2, swatch, swatch);
    painter.fillRect(box, QColor(colours.groups[static_cast<size_t>(g)]));
    // A rectangle drawn with a one-pixel pen covers one pixel more each way than its size, so it
    // is made one smaller to stay on the swatch.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.drawText(QRect(at.x() + swatch + 4, at.y(), metrics.horizontalAdvance(name) + 1, line),
                     Qt::AlignVCenter | Qt::AlignLeft, name);
  }
}

void TTreemapView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (tree_ != nullptr) Relayout();
}

void TTreemapView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (pending_ || (tree_ != nullptr && shown_ == nullptr)) Relayout();
}

void TTreemapView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The colours are painted into the picture, so a switch between light and dark needs a new one;
  // other palette changes do not.
  if (event->type() == QEvent::PaletteChange && DarkPalette(palette()) != dark_) {
    dark_ = !dark_;
    if (tree_ != nullptr) Relayout();
  } else if (event->type() == QEvent::FontChange && tree_ != nullptr) {
    Relayout();  // the legend's height may differ
  }
}

void TTreemapView::mouseMoveEvent(QMouseEvent* event) {
  SetHover(NodeAt(event->position().toPoint()));
  QWidget::mouseMoveEvent(event);
}

void TTreemapView::leaveEvent(QEvent* event) {
  SetHover(kNoNode);
  QWidget::leaveEvent(event);
}

void TTreemapView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const uint32_t node = NodeAt(event->position().toPoint());
    if (node != kNoNode) {
      // Comes before the signal, whose arguments are read from current_item_. Kinds other than a
      // file are reported by their directory, with kNone as the file.
      SetCurrent(node, true);
      emit ItemSelected(current_item_.dir, current_item_.kind == TTreemapKind::File ? current_item_.file
                                                                                      : TScanTree::kNone);
    }
  }
  QWidget::mousePressEvent(event);
}

void TTreemapView::mouseDoubleClickEvent(QMouseEvent* event) {
  const uint32_t node = event->button() == Qt::LeftButton ? NodeAt(event->position().toPoint()) : kNoNode;
  if (node != kNoNode) {
    // The first press of a double click has usually chosen the tile already; ItemSelected goes out
    // again just when another node is current.
    if (node != current_) {
      SetCurrent(node, true);
      emit ItemSelected(current_item_.dir,
                        current_item_.kind == TTreemapKind::File ? current_item_.file : TScanTree::kNone);
    }
    emit SizeIntoRequested(DirToSize(node));
  } else {
    QWidget::mouseDoubleClickEvent(event);
  }
}

void TTreemapView::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() == QContextMenuEvent::Mouse) {
    const uint32_t node = NodeAt(event->pos());
    if (node == kNoNode) return;
    // Chosen before the menu is asked for, so that the tile under the pointer is the current item
    // when it opens.
    SetCurrent(node, true);
    emit ItemSelected(current_item_.dir,
                      current_item_.kind == TTreemapKind::File ? current_item_.file : TScanTree::kNone);
    emit PopupRequested(event->globalPos());
  } else if (current_ != kNoNode) {
    emit PopupRequested(mapToGlobal(NodeRect(current_).center().toPoint()));
  } else {
    emit PopupRequested(mapToGlobal(MapRect().center()));
  }
}

void TTreemapView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  CurrentFirstTile();
}

// Gives the arrows and Enter a tile to start from, on focus or when a layout arrives later; a
// current node is left alone. A frame's first child is the next node, so with ends 9, 5 and 3 the
// walk goes 0, 1, 2 and stops there, as 3 is not past 2 + 1.
void TTreemapView::CurrentFirstTile() {
  if (current_ != kNoNode || shown_ == nullptr || shown_->layout.Empty()) return;
  // The largest at each level down from the top.
  uint32_t node = 0;
  while (shown_->layout.nodes[node].end > node + 1) ++node;
  SetCurrent(node, true);
}

void TTreemapView::keyPressEvent(QKeyEvent* event) {
  const auto select = [this](uint32_t node, bool chosen) {
    SetCurrent(node, chosen);
    emit ItemSelected(current_item_.dir,
                      current_item_.kind == TTreemapKind::File ? current_item_.file : TScanTree::kNone);
    emit StatusTextChanged(Description(node, true));
  };
  int dx = 0, dy = 0;
  switch (event->key()) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Down: dy = 1; break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (current_ != kNoNode) emit SizeIntoRequested(DirToSize(current_));
      return;
    case Qt::Key_Escape:
      emit PopupRequested(mapToGlobal((current_ != kNoNode ? NodeRect(current_).center().toPoint() : MapRect().center())));
      return;
    case Qt::Key_Backspace:
      // Goes up one frame and makes its depth the arrows' level: from a tile at depth 3 to the
      // frame at depth 2, after which Right looks for the next node at depth 2. At the top there
      // is no frame to go to, so the parent directory is requested instead.
      if (current_ != kNoNode && shown_->layout.nodes[current_].parent != kNoNode) {
        select(shown_->layout.nodes[current_].parent, true);
      } else {
        emit SizeParentRequested();
      }
      return;
    default: QWidget::keyPressEvent(event); return;
  }
  // Reached by the arrows alone, as the other keys have returned; with Alt or Ctrl held they go to
  // the base class and the selection stays.
  if (event->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) {
    QWidget::keyPressEvent(event);
    return;
  }
  const uint32_t next = Neighbour(dx, dy);
  if (next != kNoNode) select(next, false);
}

bool TTreemapView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const uint32_t node = NodeAt(help->pos());
    if (node != kNoNode) {
      // Given the tile's rectangle, Qt hides the tip when the pointer leaves it.
      QToolTip::showText(help->globalPos(), Description(node, false), this, NodeRect(node).toAlignedRect());
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

}  // namespace foldwise
