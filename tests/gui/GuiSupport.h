#pragma once
// Helpers for the window tests: acting on a modal window or popup that a
// blocking call is about to open, and reading a message box.

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace foldwise::test {

// Calls `act` once with the first window for which `find` gives non-null,
// polling every 10 ms from the event loop of whatever blocking call runs
// next. Gives up after `timeoutMs`, so that a window that never opens
// fails the test instead of hanging it.
inline void WhenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> act, int timeoutMs = 5000) {
  auto* timer = new QTimer(qApp);
  auto elapsed = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    *elapsed += 10;
    if (QWidget* w = find(); w != nullptr && w->isVisible()) {
      timer->stop();
      timer->deleteLater();
      act(w);
    } else if (*elapsed > timeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(10);
}

// The next modal window (a dialog or a message box).
inline void WhenModal(std::function<void(QWidget*)> act, int timeoutMs = 5000) {
  WhenShown([] { return QApplication::activeModalWidget(); }, std::move(act), timeoutMs);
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
inline void CloseNextMessageBox(SeenBox& seen, int timeoutMs = 5000) {
  WhenShown([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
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
