#pragma once
// TScanTreeModel: a kept tree as an item model, read in place.
//
// One top row, the tree's top directory; below each directory its
// subdirectories and its files, mixed, in the model's own sort (largest
// first at start). Directories left out of the run, and those a recount
// did not enter, have no row: they hold nothing. Columns: Name, Size (in
// units a person reads; the exact bytes in the tooltip), Files (a
// directory's files below it), Share (ShareRole: the item's part of its
// parent's bytes; the top's is 1) and Modified (the newest file below, in
// local time).
//
// Nothing of the tree is copied: a directory's rows (16 bytes each) are
// made the first time something asks for them, usually when it is
// expanded, and kept until the next SetTree. A file's name points into the
// tree's own arena, so the model keeps the tree alive.
//
// Every index's internal id is the directory its row lies in (kNone for
// the top row), so that parent() is a look-up in that directory's rows.

#include <QAbstractItemModel>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DirSearch.h"
#include "ScanTree.h"

namespace foldwise {

class TScanTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  using Index = TScanTree::Index;
  static constexpr Index kNone = TScanTree::kNone;

  enum Column : int { NameColumn, SizeColumn, FilesColumn, ShareColumn, ModifiedColumn, ColumnCount };
  enum Role : int {
    ShareRole = Qt::UserRole + 1,  // double, 0 to 1: of the parent's bytes
    BytesRole,                     // qint64: the bytes counted
  };

  explicit TScanTreeModel(QObject* parent = nullptr);
  ~TScanTreeModel() override;

  // Shows `tree` (null: nothing), whose counts were made by `rules`: a
  // file counts its blocks with disk usage, and of a tree read from an
  // export, whose kept files need not all have counted, only the files
  // its last Recount counted get a row.
  void SetTree(std::shared_ptr<const TScanTree> tree, const TCountRules& rules);
  const std::shared_ptr<const TScanTree>& Tree() const { return tree_; }
  // The shown tree has grown (a run filling it in): its rows are made
  // again, from its counts now.
  void Regrow();

  // What a row stands for: a directory, or a file of directory `dir`.
  struct TItem {
    bool valid = false;
    bool isDir = false;
    Index dir = kNone;
    Index file = kNone;
  };
  TItem ItemAt(const QModelIndex& index) const;
  // The row of directory `d` (column 0), making its ancestors' rows as
  // needed; invalid for a directory that has none (left out, not entered).
  QModelIndex IndexOfDir(Index d);
  // The directory whose path (as PathOf gives it, or without the final
  // "/") is `path`; kNone when the tree has no such directory with a row.
  Index DirOfPath(std::string_view path) const;
  // The path of an item as the lines write paths: a directory's ends in
  // "/", a file's is its directory's path and its name. Raw bytes.
  std::string PathOf(const QModelIndex& index) const;
  // The bytes a file counts for under the tree's rules.
  int64_t FileBytes(const TScanTree::File& file) const;

  int SortColumn() const { return sort_column_; }
  Qt::SortOrder SortOrder() const { return sort_order_; }

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Sorts every directory's rows; ties by name, then directories first.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  struct Row {
    const char* name;  // a file's name in the tree's arena; null for a directory
    Index index;       // the directory's or the file's index
    bool isDir;
  };
  struct Rows {
    std::vector<Row> rows;
    int rowInParent = 0;  // the directory's own row in its parent's rows
  };

  // Whether a directory has a row: not left out, and entered.
  bool Shown(Index d) const;
  // The rows of directory `d`, made and sorted on first use; `rowInParent`
  // is its own row.
  Rows& RowsOf(Index d, int rowInParent) const;
  const Row* RowAt(const QModelIndex& index) const;
  // Sorts `rows` by the current column and order; gives each old
  // position's new one in `moved` when not null.
  void SortRows(std::vector<Row>& rows, std::vector<int>* moved) const;
  int64_t BytesOf(const Row& row) const;
  int64_t ParentBytes(const QModelIndex& index) const;
  std::string NameOf(const Row& row) const;

  std::shared_ptr<const TScanTree> tree_;
  bool disk_usage_ = false;
  // For a tree read from an export: which of its files count.
  mutable std::unordered_map<Index, Rows> rows_;
  int sort_column_ = SizeColumn;
  Qt::SortOrder sort_order_ = Qt::DescendingOrder;
};

// A count of bytes as a person reads it: "512 B", "1.5 KiB", "23.4 MiB",
// "1.0 GiB" (binary units, one decimal from KiB on).
QString HumanBytes(int64_t bytes);

}  // namespace foldwise
