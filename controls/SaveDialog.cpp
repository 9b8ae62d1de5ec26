#include "SaveDialog.h"

#include <QDir>
#include <QFileDialog>

namespace foldwise {

bool TSaveDialog::Execute(QWidget* parent) {
  QFileDialog dialog(parent);
  if (!Title.isEmpty()) dialog.setWindowTitle(Title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !OverwritePrompt);
  if (!Filter.isEmpty()) dialog.setNameFilter(Filter);
  dialog.setDefaultSuffix(DefaultExt);
  // Without a file name or a folder of its own it opens at the working
  // directory, not wherever the toolkit's dialog was last used.
  dialog.setDirectory(InitialDir.isEmpty() ? QDir::currentPath() : InitialDir);
  if (!FileName.isEmpty()) dialog.selectFile(FileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = dialog.selectedFiles().constFirst();
  return true;
}

}  // namespace foldwise
