/*
 * Presents a scanned directory tree to Qt views as a model with one top row and, under each
 * directory, its shown subdirectories and counted files. The rows of a directory are made and
 * sorted by RowsOf when first needed and kept in rows_, until SetTree or Regrow drops them all. An
 * index carries the number of the directory whose list it is in, and its row is the place in that
 * list; RowAt turns the two back into an item for the other methods. Sorting reorders the lists
 * already made and must carry along the stored parent rows and the persistent indexes. Without a
 * tree there are no rows.
 */
#include "ScanTreeModel.h"

#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QStyle>

#include <algorithm>
#include <numeric>
#include <string_view>

#include "CountOptions.h"
#include "ResultLine.h"
#include "TextCompare.h"

namespace foldwise {

namespace {

// File names are plain bytes, so they pass through Escaped before being read as UTF-8 for display.
QString NameText(std::string_view name) {
  const std::string escaped = Escaped(name, TEscapeForm::Line);
  return QString::fromUtf8(escaped.data(), static_cast<qsizetype>(escaped.size()));
}

QString Count(int64_t value) { return QString::fromStdString(FormatCount(value, 0)); }

// The seconds are turned into local time.
QString Time(int64_t seconds, const QString& format) {
  return QDateTime::fromSecsSinceEpoch(seconds).toString(format);
}

// The top row's internal id stands for "in no directory".
constexpr quintptr kTopId = TScanTreeModel::kNone;

}  // namespace

// Gives the size with one decimal in the largest fitting unit: 1536 is "1.5 KiB". Below 1024 the
// exact number of bytes is shown. 1048570 bytes are 1023.99 KiB, over the limit in the loop, and
// so read "1.0 MiB".
QString HumanBytes(int64_t bytes) {
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  value /= 1024;
  // 1023.96 KiB would read "1024.0 KiB": such a value is shown in the next unit.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

TScanTreeModel::TScanTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

TScanTreeModel::~TScanTreeModel() = default;

// Takes a share in the tree. Of the rules just the choice between disk usage and file size is
// kept. The sort column and order stay as they were and apply to the new tree's rows.
void TScanTreeModel::SetTree(std::shared_ptr<const TScanTree> tree, const TCountRules& rules) {
  beginResetModel();
  // File rows point at names inside the old tree, so they must go before it may be released.
  rows_.clear();
  // An empty tree is held as no tree, so the other methods need to test for null alone.
  tree_ = tree != nullptr && !tree->Empty() ? std::move(tree) : nullptr;
  disk_usage_ = rules.options.diskUsage;
  endResetModel();
}

// Makes the views ask for everything again, so that the rows are built anew from the tree's
// present counts and marks. As with any model reset, the indexes handed out before are void.
void TScanTreeModel::Regrow() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

// RowsOf, hasChildren, IndexOfDir and DirOfPath all ask here, so that they agree on which
// directories have a row. A change to this rule has to be followed by a reset, since lists already
// made keep their rows. Needs a tree.
bool TScanTreeModel::Shown(Index d) const {
  const TScanTree::Dir& dir = tree_->DirAt(d);
  return !LeftOutState(dir.state) && (dir.flags & TScanTree::kNotEntered) == 0;
}

int64_t TScanTreeModel::FileBytes(const TScanTree::File& file) const {
  // Blocks are 512 bytes: a file of 600 bytes in 2 blocks is 1024 by disk usage and 600 by size.
  return disk_usage_ ? file.blocks * 512 : file.size;
}

// Gives the list of directory d, making it at the first call. rowInParent is d's own row in its
// parent's list; it is stored for parent() to use and ignored once the list exists, as sort()
// keeps the stored one up to date.
TScanTreeModel::Rows& TScanTreeModel::RowsOf(Index d, int rowInParent) const {
  auto found = rows_.find(d);
  if (found != rows_.end()) return found->second;
  Rows made;
  made.rowInParent = rowInParent;
  const TScanTree::Dir& dir = tree_->DirAt(d);
  if (Shown(d)) {
    for (Index c = dir.firstChild; c != kNone; c = tree_->DirAt(c).nextSibling) {
      if (Shown(c)) made.rows.push_back({nullptr, c, true});
    }
    // fileCount may include files that are skipped below, so this is an upper bound.
    made.rows.reserve(made.rows.size() + dir.fileCount);
    tree_->ForEachFile(d, [&](Index fileIndex, const TScanTree::File& file) {
      // Of an export, only the files the last count by the window's rules
      // counted (a scan keeps no other).
      if (!file.counted) return;
      // Names in the arena end in a NUL.
      made.rows.push_back({file.name.data(), fileIndex, false});
    });
    // Sorted before it is stored, so an index never sees another order and no map of moved rows is
    // needed.
    SortRows(made.rows, nullptr);
  }
  return rows_.emplace(d, std::move(made)).first->second;
}

// Finds the row an index stands for, or null for an invalid index, one of another model, or one
// whose list is not there or is too short. The pointer goes into the list and is good until that
// list is sorted or dropped.
const TScanTreeModel::Row* TScanTreeModel::RowAt(const QModelIndex& index) const {
  // The top is in no directory's list, so it has a fixed row of its own.
  static const Row kTopRow{nullptr, TScanTree::kTop, true};
  if (!index.isValid() || tree_ == nullptr || index.model() != this) return nullptr;
  if (index.internalId() == kTopId) return &kTopRow;
  const auto found = rows_.find(static_cast<Index>(index.internalId()));
  if (found == rows_.end() || index.row() >= static_cast<int>(found->second.rows.size())) return nullptr;
  return &found->second.rows[static_cast<size_t>(index.row())];
}

TScanTreeModel::TItem TScanTreeModel::ItemAt(const QModelIndex& index) const {
  const Row* row = RowAt(index);
  if (row == nullptr) return {};
  if (row->isDir) return {true, true, row->index, kNone};
  // For a file the directory comes from the index's internal id, as the row itself holds just the
  // file's number.
  return {true, false, static_cast<Index>(index.internalId()), row->index};
}

// Climbs from d to the top noting the directories on the way, then goes down again and finds each
// one's row. For deep in a under the top the chain is deep, a, and is walked backwards: a, then
// deep. The result is invalid if d or a directory above it is not shown.
QModelIndex TScanTreeModel::IndexOfDir(Index d) {
  if (tree_ == nullptr || d >= tree_->DirCount()) return {};
  std::vector<Index> chain;  // d up to, not including, the top
  for (Index at = d; at != TScanTree::kTop; at = tree_->DirAt(at).parent) {
    if (!Shown(at)) return {};
    chain.push_back(at);
  }
  QModelIndex at = index(0, 0);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // Makes the list where it is still missing, so a directory can be found that no view has
    // opened yet.
    const Rows& rows = RowsOf(static_cast<Index>(ItemAt(at).dir), at.row());
    const auto found = std::find_if(rows.rows.begin(), rows.rows.end(),
                                    [&](const Row& r) { return r.isDir && r.index == *it; });
    if (found == rows.rows.end()) return {};
    at = index(static_cast<int>(found - rows.rows.begin()), 0, at);
  }
  return at;
}

// Looks up a directory by its path, one name at a time from the top: "a/deep" after the top's path
// finds a and then deep in it. Names are compared as raw bytes, not in the escaped form shown. A
// file's name is not looked for, and a directory without a row gives kNone.
TScanTreeModel::Index TScanTreeModel::DirOfPath(std::string_view path) const {
  if (tree_ == nullptr) return kNone;
  const std::string top = tree_->DirPath(TScanTree::kTop);
  std::string_view rest;
  // The top's path is also accepted without its last character, the closing slash: "/top" for
  // "/top/".
  if (path == top || (path.size() + 1 == top.size() && top.starts_with(path))) return TScanTree::kTop;
  if (!path.starts_with(top)) return kNone;
  rest = path.substr(top.size());
  Index at = TScanTree::kTop;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    Index found = kNone;
    for (Index c = tree_->DirAt(at).firstChild; c != kNone; c = tree_->DirAt(c).nextSibling) {
      if (tree_->DirName(c) == name && Shown(c)) {
        found = c;
        break;
      }
    }
    if (found == kNone) return kNone;
    at = found;
    // A slash at the end of the path leaves nothing to look up and does no harm; an empty name
    // between two slashes is looked up like any other.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return at;
}

std::string TScanTreeModel::PathOf(const QModelIndex& index) const {
  const TItem item = ItemAt(index);
  if (!item.valid) return {};
  std::string path = tree_->DirPath(item.dir);
  // DirPath ends with a slash, so the name can follow directly. The path keeps the name's own
  // bytes, unlike the text from data().
  if (!item.isDir) path += std::string_view(RowAt(index)->name);
  return path;
}

std::string TScanTreeModel::NameOf(const Row& row) const {
  return row.isDir ? std::string(tree_->DirName(row.index)) : std::string(row.name);
}

int64_t TScanTreeModel::BytesOf(const Row& row) const {
  return row.isDir ? tree_->DirAt(row.index).bytes : FileBytes(tree_->FileOf(row.index));
}

// Sorts one list by the current column and order. If moved is given, it receives the new row for
// each old one: sizes 5, 9, 7 sorted largest first give the order 1, 2, 0 and so moved = 2, 0, 1.
void TScanTreeModel::SortRows(std::vector<Row>& rows, std::vector<int>* moved) const {
  const size_t n = rows.size();
  // The numbers are read once beforehand, so that the comparison does not go back to the tree each
  // time. When sorting by name they stay 0 and are not used.
  std::vector<int64_t> keys(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const Row& r = rows[i];
    switch (sort_column_) {
      case SizeColumn:
      case ShareColumn: keys[i] = BytesOf(r); break;
      // A file counts as 1 here, though its Files cell is left empty.
      case FilesColumn: keys[i] = r.isDir ? tree_->DirAt(r.index).files : 1; break;
      case ModifiedColumn: keys[i] = r.isDir ? tree_->DirAt(r.index).newest : tree_->FileOf(r.index).mtime; break;
      default: break;
    }
  }
  auto name = [&](const Row& r) {
    return r.isDir ? tree_->DirName(r.index) : std::string_view(r.name);
  };
  const bool descending = sort_order_ == Qt::DescendingOrder;
  const bool byName = sort_column_ == NameColumn;
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const Row& ra = rows[static_cast<size_t>(a)];
    const Row& rb = rows[static_cast<size_t>(b)];
    if (!byName && keys[static_cast<size_t>(a)] != keys[static_cast<size_t>(b)]) {
      return descending ? keys[static_cast<size_t>(a)] > keys[static_cast<size_t>(b)]
                        : keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)];
    }
    // Equal keys read alphabetically whichever the direction.
    int c = LocaleCompareText(name(ra), name(rb));
    if (byName && descending) c = -c;
    if (c != 0) return c < 0;
    // Directories and files are numbered separately, so their numbers can be compared only within
    // one kind. With this no two rows tie, and the result does not depend on std::sort being
    // unstable.
    if (ra.isDir != rb.isDir) return ra.isDir;
    return ra.index < rb.index;
  });
  std::vector<Row> sorted;
  sorted.reserve(n);
  for (int i : order) sorted.push_back(rows[static_cast<size_t>(i)]);
  rows.swap(sorted);
  if (moved != nullptr) {
    moved->assign(n, 0);
    for (size_t i = 0; i < n; ++i) (*moved)[static_cast<size_t>(order[i])] = static_cast<int>(i);
  }
}

// Changes the order in place, without a reset, so that views keep their selection and open
// directories. Lists not made yet take the new order from RowsOf later.
void TScanTreeModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= ColumnCount) return;
  if (column == sort_column_ && order == sort_order_) return;
  sort_column_ = column;
  sort_order_ = order;
  if (rows_.empty()) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::unordered_map<Index, std::vector<int>> moved;
  // All lists are sorted first, because correcting a directory's stored row needs the new order of
  // its parent's list, which may come later in the map.
  for (auto& [dir, rows] : rows_) SortRows(rows.rows, &moved[dir]);
  for (auto& [dir, rows] : rows_) {
    // The top is row 0 whatever the order, and its parent has no list.
    if (dir == TScanTree::kTop) continue;
    const auto parent = moved.find(tree_->DirAt(dir).parent);
    if (parent != moved.end() && rows.rowInParent < static_cast<int>(parent->second.size())) {
      rows.rowInParent = parent->second[static_cast<size_t>(rows.rowInParent)];
    }
  }
  const QModelIndexList persistent = persistentIndexList();
  for (const QModelIndex& old : persistent) {
    if (old.internalId() == kTopId) continue;
    const auto found = moved.find(static_cast<Index>(old.internalId()));
    if (found == moved.end() || old.row() >= static_cast<int>(found->second.size())) continue;
    // Items do not change directory, so the internal id stays and just the row is new.
    changePersistentIndex(old, createIndex(found->second[static_cast<size_t>(old.row())], old.column(),
                                           old.internalId()));
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QModelIndex TScanTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (tree_ == nullptr || row < 0 || column < 0 || column >= ColumnCount) return {};
  // The top level has a single row, the tree's top.
  if (!parent.isValid()) return row == 0 ? createIndex(0, column, kTopId) : QModelIndex();
  const Row* p = RowAt(parent);
  // Only a directory has rows below it, and by Qt's custom they hang from column 0.
  if (p == nullptr || !p->isDir || parent.column() != 0) return {};
  const Rows& rows = RowsOf(p->index, parent.row());
  if (row >= static_cast<int>(rows.rows.size())) return {};
  // The id is that of the directory the row is in, not of the item itself; parent() and RowAt
  // depend on this.
  return createIndex(row, column, static_cast<quintptr>(p->index));
}

// The child's id names its directory, and this builds that directory's own index from the row
// stored in its list. For a file in a, which is in the top, that is a's row with the top as id.
QModelIndex TScanTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || tree_ == nullptr || child.internalId() == kTopId) return {};
  const Index dir = static_cast<Index>(child.internalId());
  if (dir == TScanTree::kTop) return createIndex(0, 0, kTopId);
  // The index of a child was made from this list, so it is missing only when the index dates from
  // before a reset.
  const auto found = rows_.find(dir);
  if (found == rows_.end()) return {};
  return createIndex(found->second.rowInParent, 0, static_cast<quintptr>(tree_->DirAt(dir).parent));
}

// Makes the directory's list, unlike hasChildren, which can often answer without it.
int TScanTreeModel::rowCount(const QModelIndex& parent) const {
  if (tree_ == nullptr) return 0;
  if (!parent.isValid()) return 1;
  if (parent.column() != 0) return 0;
  const Row* p = RowAt(parent);
  if (p == nullptr || !p->isDir) return 0;
  return static_cast<int>(RowsOf(p->index, parent.row()).rows.size());
}

int TScanTreeModel::columnCount(const QModelIndex& /*parent*/) const { return ColumnCount; }

bool TScanTreeModel::hasChildren(const QModelIndex& parent) const {
  if (tree_ == nullptr) return false;
  if (!parent.isValid()) return true;
  if (parent.column() != 0) return false;
  const Row* p = RowAt(parent);
  if (p == nullptr || !p->isDir || !Shown(p->index)) return false;
  if (const auto found = rows_.find(p->index); found != rows_.end()) return !found->second.rows.empty();
  // Without making its rows: a counted file of its own, or a subdirectory with a row.
  const TScanTree::Dir& dir = tree_->DirAt(p->index);
  if (dir.ownFiles > 0) return true;
  for (Index c = dir.firstChild; c != kNone; c = tree_->DirAt(c).nextSibling) {
    if (Shown(c)) return true;
  }
  return false;
}

Qt::ItemFlags TScanTreeModel::flags(const QModelIndex& index) const {
  const Row* row = RowAt(index);
  if (row == nullptr) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Lets a view do without asking whether a file has children.
  if (!row->isDir) flags |= Qt::ItemNeverHasChildren;
  return flags;
}

// The bytes of the directory the item is in, or -1 for the top, which is in none. This sets the
// top apart from an item in a directory of 0 bytes. The index must be valid.
int64_t TScanTreeModel::ParentBytes(const QModelIndex& index) const {
  if (index.internalId() == kTopId) return -1;
  return tree_->DirAt(static_cast<Index>(index.internalId())).bytes;
}

QVariant TScanTreeModel::data(const QModelIndex& index, int role) const {
  const Row* row = RowAt(index);
  if (row == nullptr) return {};
  const TScanTree::Dir* dir = row->isDir ? &tree_->DirAt(row->index) : nullptr;
  const TScanTree::File file = row->isDir ? TScanTree::File{} : tree_->FileOf(row->index);
  const int64_t bytes = dir != nullptr ? dir->bytes : FileBytes(file);
  const int64_t newest = dir != nullptr ? dir->newest : file.mtime;
  // The part as a fraction: 250 of 1000 bytes is 0.25, shown as "25.0 %". The top is the whole,
  // and a directory of 0 bytes gives 0 rather than a division by zero.
  auto share = [&] {
    const int64_t of = ParentBytes(index);
    if (of < 0) return 1.0;  // the top
    return of > 0 ? static_cast<double>(bytes) / static_cast<double>(of) : 0.0;
  };
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case NameColumn:
          // A stopped run's tree says so at its top, before the name, which
          // is cut in the middle when the column is narrow.
          if (row->isDir && row->index == TScanTree::kTop && tree_->Origin().incomplete)
            return QStringLiteral("(incomplete) ") + NameText(NameOf(*row));
          return NameText(NameOf(*row));
        case SizeColumn: return HumanBytes(bytes);
        case FilesColumn: return dir != nullptr ? Count(dir->files) : QVariant();
        case ShareColumn: return QString::number(share() * 100, 'f', 1) + QStringLiteral(" %");
        case ModifiedColumn:
          return newest == TScanTree::kNoTime ? QVariant() : Time(newest, QStringLiteral("yyyy-MM-dd"));
        default: return {};
      }
    // The tooltip gives what the cell shortens: the exact bytes, two decimals of the share and the
    // time of day.
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
      switch (column) {
        case NameColumn: {
          QString tip = NameText(NameOf(*row));
          if (row->isDir && row->index == TScanTree::kTop && tree_->Origin().incomplete)
            tip += QStringLiteral("\nIncomplete: the sizing was stopped; this is what it had counted");
          if (dir != nullptr && dir->state == TDirState::Unreadable) tip += QStringLiteral("\nCould not be read");
          if (dir != nullptr && (dir->flags & TScanTree::kPartlyUnreadable) != 0)
            tip += QStringLiteral("\nSome of its entries could not be read");
          return tip;
        }
        case SizeColumn: return QStringLiteral("%1 bytes").arg(Count(bytes));
        case FilesColumn:
          return dir != nullptr ? QStringLiteral("%1 files, %2 of them its own").arg(Count(dir->files), Count(dir->ownFiles))
                                : QVariant();
        case ShareColumn:
          return ParentBytes(index) < 0
                     ? QStringLiteral("The whole sizing")
                     : QStringLiteral("%1 % of its directory's bytes").arg(QString::number(share() * 100, 'f', 2));
        case ModifiedColumn:
          return newest == TScanTree::kNoTime
                     ? QVariant()
                     : QVariant(Time(newest, QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                                (dir != nullptr ? QStringLiteral(", the newest file below") : QString()));
        default: return {};
      }
    case Qt::AccessibleTextRole:
      switch (column) {
        case NameColumn: return NameText(NameOf(*row)) + (dir != nullptr ? QStringLiteral(", directory") : QString());
        case ShareColumn: return QString::number(share() * 100, 'f', 1) + QStringLiteral(" percent");
        // Falls back on the text shown. DisplayRole does not come back here, so this goes one call
        // deep.
        default: return data(index, Qt::DisplayRole);
      }
    case Qt::TextAlignmentRole:
      return column == SizeColumn || column == FilesColumn || column == ShareColumn
                 ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                 : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::DecorationRole:
      if (column != NameColumn) return {};
      return QApplication::style()->standardIcon(dir != nullptr ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    case ShareRole: return share();
    // int64_t may be a type that QVariant has no exact constructor for; qint64 is one it takes.
    case BytesRole: return static_cast<qint64>(bytes);
    default: return {};
  }
}

QVariant TScanTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  // Both tables are read by column number, so they must keep the order of the columns and have an
  // entry for each.
  static const char* const kNames[] = {"Name", "Size", "Files", "Share", "Modified"};
  static const char* const kTips[] = {"The directory's or file's name", "Bytes counted, in KiB, MiB or GiB",
                                      "Files counted below the directory", "Its part of its directory's bytes",
                                      "The newest file below, in local time"};
  switch (role) {
    case Qt::DisplayRole: return QString::fromLatin1(kNames[section]);
    case Qt::ToolTipRole: return QString::fromLatin1(kTips[section]);
    // A first click on a column: names from A, numbers and times largest first.
    case Qt::InitialSortOrderRole: return section == NameColumn ? Qt::AscendingOrder : Qt::DescendingOrder;
    case Qt::TextAlignmentRole:
      return section == NameColumn || section == ModifiedColumn ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                                                : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    default: return {};
  }
}

}  // namespace foldwise
