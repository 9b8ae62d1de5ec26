#pragma once
// TSaveDialog: the settings of a save-file dialog and the dialog's run.
//
// Execute() shows the toolkit's save dialog with these settings and gives
// true and the chosen path in FileName on OK, false on cancel (FileName
// unchanged). An empty Title gives the toolkit's own title; with
// OverwritePrompt off an existing file is chosen without a question; an
// empty DefaultExt adds no extension.

#include <QObject>
#include <QString>

class QWidget;

namespace foldwise {

class TSaveDialog : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  QString FileName;
  QString Title;
  QString Filter;
  QString DefaultExt;
  QString InitialDir;
  bool OverwritePrompt = false;

  bool Execute(QWidget* parent);
};

}  // namespace foldwise
