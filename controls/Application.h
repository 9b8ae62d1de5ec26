#pragma once
// TApplication: the program's application object.
//
// It holds the title and the help file, owns the windows it creates (and
// destroys them, newest first, when it ends), runs the message loop and
// is the default error report: an exception that leaves an event handler
// is shown in a modal error box captioned with the title, and the loop
// goes on; EAbort shows nothing.

#include <QApplication>
#include <QString>

#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "Exceptions.h"

namespace foldwise {

class TApplication : public QApplication {
  Q_OBJECT
 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // The program's name for the user: the main window's caption and the
  // caption of the error report. Window titles are never given an
  // application name by the toolkit.
  const QString& Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }
  const QString& HelpFile() const { return help_file_; }
  void SetHelpFile(const QString& path) { help_file_ = path; }

  // Builds a window of class T into `reference`, owned by the application.
  // `reference` points at the window before its constructor runs, so a
  // handler reached during construction finds it set. The first window
  // created is the main window. A failing constructor leaves `reference`
  // null, records the failure's code address (FailureAddress) and rethrows.
  template <class T>
  void CreateForm(T*& reference);

  QWidget* MainForm() const { return forms_.empty() ? nullptr : forms_.front(); }
  // The code address of the last window construction that failed.
  uintptr_t FailureAddress() const { return failure_address_; }

  // Shows the main window (centred the first time) and processes messages
  // until the quit request; then returns.
  void Run();

  // Opens the help file at `topic`: the contents, then a jump to the topic.
  // False when no help file is set or the viewer refused.
  bool HelpJump(const QString& topic);

  // The default error report for `error`.
  // `title`: the box's caption in place of the application title (a box
  // that names the control whose text was refused).
  void ShowException(const std::exception& error, const QString& title = QString());

  // Runs a command of a window; an exception that leaves it goes to the
  // default error report (EAbort silently) and the loop goes on.
  template <class Command>
  void Perform(Command&& command) {
    try {
      command();
    } catch (const EAbort&) {
    } catch (const std::exception& error) {
      ShowException(error);
    }
  }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  template <class T>
  static void Construct(void* storage) {
    new (storage) T();
  }
  // Takes `form` into the windows it owns; a window destroyed early leaves.
  void Adopt(QWidget* form);

  QString title_;
  QString help_file_;
  std::vector<QWidget*> forms_;
  uintptr_t failure_address_ = 0;
};

// The help viewer's command text for a jump to `topic` in the open file,
// cut to 255 characters.
QString HelpJumpCommand(const QString& topic);

// The one application object, set by its constructor.
extern TApplication* Application;

template <class T>
void TApplication::CreateForm(T*& reference) {
  void* storage = ::operator new(sizeof(T));
  reference = static_cast<T*>(storage);
  try {
    Construct<T>(storage);
  } catch (...) {
    reference = nullptr;
    ::operator delete(storage);
    failure_address_ = reinterpret_cast<uintptr_t>(&Construct<T>);
    throw;
  }
  Adopt(reference);
}

}  // namespace foldwise
