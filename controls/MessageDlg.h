#pragma once
// A modal message box centred on the screen, with one OK button that is
// both the default and the Escape button; and a question box like it.

#include <QMessageBox>
#include <QString>

namespace foldwise {

enum class TMsgDlgType { mtWarning, mtError, mtInformation };

// Shows `text` under `title` (for mtInformation an empty title gives
// "Information") and waits until the box is closed.
void MessageDlg(const QString& text, TMsgDlgType type, const QString& title = QString());

// Asks `question` under `title` in a box like MessageDlg's with Yes and
// No; true for Yes. No is the default and Escape's answer, so that a
// stray Enter changes nothing.
bool ConfirmDlg(const QString& question, const QString& title);

}  // namespace foldwise
