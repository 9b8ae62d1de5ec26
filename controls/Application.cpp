/*
 * Keeps the created windows in a list, oldest first, so the front is the main window and the back
 * is the first destroyed at the end. Events pass through notify, where a std::exception leaving a
 * handler becomes a message box and the event counts as unhandled. A help jump is two WinHelp
 * requests in turn, and a refusal of the first stops it.
 */
#include "Application.h"

#include <QIcon>
#include <QMessageBox>

#include "Exceptions.h"
#include "Hints.h"
#include "HelpViewer.h"

namespace foldwise {

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  Application = this;
  setWindowIcon(QIcon(QStringLiteral(":/pictures/mainicon.xpm")));
  InstallHintDisplay(*this);
}

TApplication::~TApplication() {
  while (!forms_.empty()) {
    QWidget* form = forms_.back();
    forms_.pop_back();
    // The window is already off the list, so its destroyed handler is cut off before the delete.
    // Application stays set while these destructors run.
    disconnect(form, nullptr, this, nullptr);
    delete form;
  }
  if (Application == this) Application = nullptr;
}

void TApplication::Adopt(QWidget* form) {
  forms_.push_back(form);
  connect(form, &QObject::destroyed, this, [this, form] { std::erase(forms_, form); });
}

void TApplication::Run() {
  if (QWidget* main = MainForm()) main->show();
  exec();
}

bool TApplication::HelpJump(const QString& topic) {
  if (help_file_.isEmpty()) return false;
  if (!WinHelp(MainForm(), help_file_, HELP_CONTENTS, 0)) return false;
  // The array must outlive the call, which gets just its address as a number.
  const QByteArray command = HelpJumpCommand(topic).toUtf8();
  return WinHelp(MainForm(), help_file_, HELP_COMMAND, reinterpret_cast<uintptr_t>(command.constData()));
}

QString HelpJumpCommand(const QString& topic) {
  // The fixed text takes 13 characters, so a topic of up to 242 keeps its closing quote and
  // bracket.
  return QStringLiteral("JumpID(\"\",\"%1\")").arg(topic).left(255);
}

void TApplication::ShowException(const std::exception& error, const QString& title) {
  QString message = QString::fromUtf8(error.what());
  if (!message.endsWith(QLatin1Char('.'))) message += QLatin1Char('.');
  QMessageBox box(QMessageBox::Critical, title.isEmpty() ? title_ : title, message, QMessageBox::Ok, activeWindow());
  box.exec();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const EAbort&) {
  } catch (const std::exception& error) {
    ShowException(error);
  }
  return false;
}

}  // namespace foldwise
