/*
 * Shows an HTML help file in one reusable window, driven by WinHelp(). A call finds or makes the
 * viewer, loads the file through Open(), then goes to the top or jumps to a named anchor. file_
 * and topic_ hold what is loaded and the last topic reached. A file that cannot be read or a topic
 * that is missing gives both a message box and false.
 */
#include "HelpViewer.h"

#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

namespace foldwise {
namespace {

// QPointer turns null when the window is destroyed, for instance along with its owner, and
// ViewerFor() then makes a new one.
QPointer<THelpViewer> g_viewer;

constexpr const char* kViewerTitle = "Foldwise Help";

void Complain(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kViewerTitle), text, QMessageBox::Ok, parent);
  box.exec();
}

THelpViewer* ViewerFor(QWidget* owner) {
  // The owner counts only when the window is made; later callers get the existing window under its
  // first owner.
  if (g_viewer == nullptr) g_viewer = new THelpViewer(owner);
  return g_viewer;
}

}  // namespace

THelpViewer::THelpViewer(QWidget* owner) : QWidget(owner, Qt::Window), browser_(new QTextBrowser(this)) {
  setObjectName(QStringLiteral("HelpViewer"));
  setWindowTitle(QString::fromLatin1(kViewerTitle));
  // Closing the help never ends the program; only the main window does.
  setAttribute(Qt::WA_QuitOnClose, false);
  browser_->setObjectName(QStringLiteral("HelpBrowser"));
  browser_->setOpenExternalLinks(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(560, 620);
}

THelpViewer* THelpViewer::Instance() { return g_viewer; }

bool THelpViewer::Open(const QString& path) {
  if (path == file_) return true;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    Complain(parentWidget(), tr("Cannot open the help file %1: %2.").arg(path, file.errorString()));
    return false;
  }
  const QByteArray html = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    Complain(parentWidget(), tr("Cannot read the help file %1: %2.").arg(path, file.errorString()));
    return false;
  }
  // Reached only after a full read, so a failed load leaves the old document, title and file_ in
  // step.
  browser_->setHtml(QString::fromUtf8(html));
  const QString title = browser_->documentTitle();
  setWindowTitle(title.isEmpty() ? QString::fromLatin1(kViewerTitle) : title);
  file_ = path;
  topic_.clear();
  return true;
}

bool THelpViewer::HasTopic(const QString& topic) const {
  const QTextDocument* document = browser_->document();
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().anchorNames().contains(topic)) return true;
    }
  }
  return false;
}

bool THelpViewer::Jump(const QString& topic) {
  // scrollToAnchor() does not report an unknown name, so the check comes first. The match is
  // case-sensitive.
  if (!HasTopic(topic)) {
    Complain(this, tr("The topic \"%1\" is not in the help file %2.").arg(topic, file_));
    return false;
  }
  browser_->scrollToAnchor(topic);
  topic_ = topic;
  return true;
}

void THelpViewer::ShowContents() {
  browser_->moveCursor(QTextCursor::Start);
  browser_->ensureCursorVisible();
  topic_.clear();
}

void THelpViewer::Present() {
  if (!placed_) {
    PlaceBesideOwner();
    placed_ = true;
  }
  show();
  raise();
  activateWindow();
}

void THelpViewer::PlaceBesideOwner() {
  const QWidget* owner = parentWidget();
  QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
  if (owner == nullptr || screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QRect frame = owner->frameGeometry();
  // right() is the last pixel inside, hence the + 1. Take an owner from 100 to 799, an area from 0
  // to 1279 and a width of 560: x = 800 would reach 1360, past 1280; the left side gives -460,
  // also outside; so x becomes 1280 - 560 = 720.
  int x = frame.right() + 1;
  if (x + width() > area.right() + 1) x = frame.left() - width();
  if (x < area.left()) x = area.right() + 1 - width();
  move(std::max(x, area.left()), std::max(frame.top(), area.top()));
}

bool WinHelp(QWidget* owner, const QString& helpFile, unsigned command, uintptr_t data) {
  if (helpFile.isEmpty()) return false;
  THelpViewer* viewer = ViewerFor(owner);
  if (command == HELP_CONTENTS) {
    if (!viewer->Open(helpFile)) return false;
    viewer->ShowContents();
    viewer->Present();
    return true;
  }
  if (command != HELP_COMMAND || data == 0) return false;
  // `data` must be the address of zero-terminated UTF-8 text.
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data));
  static const QRegularExpression jump(QString::fromLatin1(R"re(^\s*JumpID\s*\(\s*"([^"]*)"\s*,\s*"([^"]*)"\s*\)\s*$)re"),
                                       QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = jump.match(text);
  if (!match.hasMatch()) {
    Complain(viewer, QObject::tr("The help command %1 is not understood.").arg(text));
    return false;
  }
  // JumpID("", "intro") stays in helpFile; a name in the first quotes replaces it.
  const QString file = match.captured(1).isEmpty() ? helpFile : match.captured(1);
  if (!viewer->Open(file)) return false;
  // Comes before the jump, so a missing topic still leaves the file on screen.
  viewer->Present();
  return viewer->Jump(match.captured(2));
}

}  // namespace foldwise
