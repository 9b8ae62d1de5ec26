#pragma once
// TFileTablesWindow: View > Largest Files and View > File Types, a window
// beside the main one with a sortable table over the kept tree: the
// largest files (bytes, modified, path) or bytes and files per file type
// (bytes, files, type). Copy and Save give the table's text as dirsize
// prints it (--top, --by-type), in its own order whatever the table's sort.

#include <QDialog>

#include <memory>
#include <string>

#include "CountOptions.h"
#include "ScanTree.h"

class QPushButton;
class QTableWidget;

namespace foldwise {

class TFileTablesWindow : public QDialog {
  Q_OBJECT
 public:
  enum class TKind { LargestFiles, FileTypes };
  // How many files the largest-files table lists.
  static constexpr size_t kLargestCount = 100;

  TFileTablesWindow(TKind kind, QWidget* parent);

  TKind Kind() const { return kind_; }
  // The table of `tree` counted by `rules`; empty for no tree.
  void ShowTree(const std::shared_ptr<TScanTree>& tree, const TCountRules& rules);
  // The table's text, a line each ending in "\n", as dirsize prints it.
  const std::string& Text() const { return text_; }
  // Writes Text() to `fileName`; false (with a message box) on failure.
  bool SaveTo(const QString& fileName);

  QTableWidget* Table;
  QPushButton* CopyButton;
  QPushButton* SaveButton;

 private:
  void Copy();
  void Save();

  TKind kind_;
  std::string text_;
};

}  // namespace foldwise
