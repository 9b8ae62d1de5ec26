#pragma once
// TFileTablesWindow: View > Largest Files and View > File Types, a window
// beside the main one with a sortable table over the kept tree: the
// largest files (bytes, modified, path) or bytes and files per file type
// (bytes, files, type). Copy and Save give the table's text as dirsize
// prints it (--top, --by-type), in its own order whatever the table's sort.
// A double click (or Enter) on a file shows it selected in the desktop's
// file manager (org.freedesktop.FileManager1.ShowItems on the session bus),
// else opens its folder; on a type, asks for that type to be shown.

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

  // The raw path of a file's row, or the type (FileTypeOf's, empty for
  // none) of a type's row, whatever the sort.
  std::string RowKey(int row) const;
  // Shows the file `path` (raw bytes) in the file manager; false when
  // neither the file manager nor a folder opener took it.
  static bool ShowFile(const std::string& path);

  QTableWidget* Table;
  QPushButton* CopyButton;
  QPushButton* SaveButton;

 signals:
  // A type's row was activated: `type` as FileTypeOf gives it.
  void TypeChosen(const std::string& type);

 private:
  void Activate(int row);
  void Copy();
  void Save();

  TKind kind_;
  std::string text_;
};

}  // namespace foldwise
