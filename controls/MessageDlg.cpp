/*
 * Builds message and question boxes on the stack and runs them modally, so each call returns only
 * after the user has answered. Both use CentredBox, with the active window as parent.
 */
#include "MessageDlg.h"

#include <QApplication>
#include <QPushButton>
#include <QShowEvent>

#include "FormLoader.h"

namespace foldwise {
namespace {

// A box that places itself at the screen's centre once it knows its size.
class CentredBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    // Runs after the base class has handled the event, since centring needs the final size.
    CentreOnScreen(this);
  }
};

}  // namespace

void MessageDlg(const QString& text, TMsgDlgType type, const QString& title) {
  QMessageBox::Icon icon = QMessageBox::Information;
  QString caption = title;
  switch (type) {
    case TMsgDlgType::mtWarning: icon = QMessageBox::Warning; break;
    case TMsgDlgType::mtError: icon = QMessageBox::Critical; break;
    case TMsgDlgType::mtInformation:
      icon = QMessageBox::Information;
      // Only this type fills in an empty title; warnings and errors pass theirs on as given.
      if (caption.isEmpty()) caption = QStringLiteral("Information");
      break;
  }
  CentredBox box(icon, caption, text, QMessageBox::NoButton, QApplication::activeWindow());
  QPushButton* ok = box.addButton(QMessageBox::Ok);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

bool ConfirmDlg(const QString& question, const QString& title) {
  CentredBox box(QMessageBox::Question, title, question, QMessageBox::NoButton, QApplication::activeWindow());
  QPushButton* yes = box.addButton(QMessageBox::Yes);
  QPushButton* no = box.addButton(QMessageBox::No);
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  // Escape counts as a click on No, so it gives false as well.
  return box.clickedButton() == yes;
}

}  // namespace foldwise
