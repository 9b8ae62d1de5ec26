#pragma once
// Helpers for the window tests: the program's windows made and shown as at
// start-up, acting on a modal window or popup that a blocking call is about
// to open, and reading a message box.

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "Aboutme.h"
#include "Application.h"
#include "Mainunit.h"
#include "Startup.h"
#include "ThousandSeparator.h"

namespace foldwise::test {

// Makes the main window and the About box as the program does, shows the
// main window and sets ',' as the thousands separator the expected lines
// use. False when the window never gets exposed.
inline bool ShowMainWindow() {
  Application->SetTitle(QString::fromLatin1(kApplicationTitle));
  Application->CreateForm(Form1);
  Application->CreateForm(AboutBox);
  Form1->show();
  if (!QTest::qWaitForWindowExposed(Form1)) return false;
  SetThousandSeparator(',');
  return true;
}

// Calls `act` once with the first window for which `find` gives non-null,
// polling every 10 ms from the event loop of whatever blocking call runs
// next. Gives up `timeoutMs` after the call (by the clock, not by ticks,
// which come late on a busy machine), so that a window that never opens
// fails the test instead of hanging it. The watch: stopped once it has
// acted or given up, and null soon after.
inline QPointer<QTimer> WhenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> act,
                                  int timeoutMs = 5000) {
  auto* timer = new QTimer(qApp);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    if (QWidget* w = find(); w != nullptr && w->isVisible()) {
      timer->stop();
      timer->deleteLater();
      act(w);
    } else if (clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(10);
  return timer;
}

// The next modal window (a dialog or a message box).
inline QPointer<QTimer> WhenModal(std::function<void(QWidget*)> act, int timeoutMs = 5000) {
  return WhenShown([] { return QApplication::activeModalWidget(); }, std::move(act), timeoutMs);
}

// What a message box showed, recorded by CloseNextMessageBox.
struct SeenBox {
  bool seen = false;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
};

// Records the next modal message box and closes it with its default button.
inline QPointer<QTimer> CloseNextMessageBox(SeenBox& seen, int timeoutMs = 5000) {
  return WhenShown([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
      [&seen](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        seen.seen = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = static_cast<int>(box->buttons().size());
        box->done(QMessageBox::Ok);
      },
      timeoutMs);
}

}  // namespace foldwise::test
