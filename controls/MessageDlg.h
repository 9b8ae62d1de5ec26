#pragma once
// A modal message box centred on the screen, with one OK button that is
// both the default and the Escape button.

#include <QMessageBox>
#include <QString>

namespace foldwise {

enum class TMsgDlgType { mtWarning, mtError, mtInformation };

// Shows `text` under `title` (for mtInformation an empty title gives
// "Information") and waits until the box is closed.
void MessageDlg(const QString& text, TMsgDlgType type, const QString& title = QString());

}  // namespace foldwise
