/*
 * Shows an HTML help file in one shared window and carries out WinHelp requests on it. A contents
 * request reads the file, goes to its top and presents the window; a jump request parses its
 * command text, reads the file, presents the window and scrolls to the topic. A clicked link
 * either takes the same Jump path, goes to the web browser or is refused. Failing to read the
 * file, understand the command or find the topic brings up a message box, and WinHelp then returns
 * false.
 */
#include "HelpViewer.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include "Contrast.h"

namespace foldwise {
namespace {

// A guarded pointer: it turns null by itself when the viewer is destroyed, for instance along with
// its owner, and the next request then builds a new one.
QPointer<THelpViewer> g_viewer;

constexpr const char* kViewerTitle = "Foldwise Help";

void Complain(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kViewerTitle), text, QMessageBox::Ok, parent);
  box.exec();
}

// The owner counts only when a viewer is built; while one exists, a later caller's owner is
// ignored and the window keeps its first parent.
THelpViewer* ViewerFor(QWidget* owner) {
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
  // The viewer follows links itself (FollowLink), so that nothing but the
  // help file ever replaces what it shows.
  browser_->setOpenLinks(false);
  browser_->setOpenExternalLinks(false);
  connect(browser_, &QTextBrowser::anchorClicked, this, &THelpViewer::FollowLink);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(560, 620);
  // Palette change events report later changes, so the starting palette has to be checked here.
  KeepLightGround();
  // Closed from the keyboard as a reader expects of a help window (eventFilter).
  browser_->installEventFilter(this);
}

// The modifiers must match exactly, so Ctrl+Shift+W still goes to the browser. Returning true
// keeps the closing key from being handled again.
bool THelpViewer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == browser_ && event->type() == QEvent::KeyPress) {
    const auto* press = static_cast<QKeyEvent*>(event);
    if ((press->key() == Qt::Key_Escape && press->modifiers() == Qt::NoModifier) ||
        (press->key() == Qt::Key_W && press->modifiers() == Qt::ControlModifier)) {
      close();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void THelpViewer::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) KeepLightGround();
}

// Decides from the viewer's own palette but writes to the browser's. The forced colours therefore
// never feed back into the test, and a return to a light palette is noticed.
void THelpViewer::KeepLightGround() {
  QPalette colours = palette();
  if (RelativeLuminance(colours.color(QPalette::Base)) >= 0.5) {
    // An empty palette drops colours forced earlier, so the browser inherits again.
    browser_->setPalette(QPalette());  // the palette's own colours
    return;
  }
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Base, Qt::white);
    colours.setColor(group, QPalette::Text, group == QPalette::Disabled ? Qt::darkGray : Qt::black);
    colours.setColor(group, QPalette::Link, QColor(0x00, 0x00, 0xee));
    colours.setColor(group, QPalette::LinkVisited, QColor(0x55, 0x1a, 0x8b));
  }
  browser_->setPalette(colours);
}

THelpViewer* THelpViewer::Instance() { return g_viewer; }

// The file is read completely before anything is replaced: on failure the old text, title, file_
// and topic_ all stay. The messages hang on the parent because the viewer itself may not be on
// screen yet.
bool THelpViewer::Open(const QString& path) {
  // Read afresh on every request, so that the file shows whatever the
  // viewer did meanwhile.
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
  browser_->setHtml(QString::fromUtf8(html));
  const QString title = browser_->documentTitle();
  setWindowTitle(title.isEmpty() ? QString::fromLatin1(kViewerTitle) : title);
  file_ = path;
  topic_.clear();
  return true;
}

// Anchor names sit in the character formats of text fragments, so every fragment of every block is
// searched until one matches. The comparison is case-sensitive.
bool THelpViewer::HasTopic(const QString& topic) const {
  const QTextDocument* document = browser_->document();
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().anchorNames().contains(topic)) return true;
    }
  }
  return false;
}

// scrollToAnchor reports nothing back, so the topic is looked up first. A missing topic leaves the
// scroll position and topic_ as they were.
bool THelpViewer::Jump(const QString& topic) {
  if (!HasTopic(topic)) {
    Complain(this, tr("The topic \"%1\" is not in the help file %2.").arg(topic, file_));
    return false;
  }
  browser_->scrollToAnchor(topic);
  topic_ = topic;
  return true;
}

// A bare fragment such as "#setup" is a topic of the open file. "other.html#setup" has a path and
// is refused, as is an http address without a host.
THelpViewer::TLinkAction THelpViewer::LinkActionFor(const QUrl& url) {
  if (url.scheme().isEmpty() && url.authority().isEmpty() && url.path().isEmpty() && url.hasFragment()) {
    return TLinkAction::Topic;
  }
  const QString scheme = url.scheme().toLower();
  if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) {
    return TLinkAction::Browser;
  }
  return TLinkAction::Refuse;
}

void THelpViewer::FollowLink(const QUrl& url) {
  switch (LinkActionFor(url)) {
    case TLinkAction::Topic:
      Jump(url.fragment());
      return;
    case TLinkAction::Browser:
      if (!QDesktopServices::openUrl(url)) {
        Complain(this, tr("No web browser could open %1.").arg(url.toDisplayString()));
      }
      return;
    case TLinkAction::Refuse:
      Complain(this, tr("The link %1 is not followed: the help opens only its own topics and web pages.")
                         .arg(url.toDisplayString()));
      return;
  }
}

void THelpViewer::ShowContents() {
  browser_->moveCursor(QTextCursor::Start);
  browser_->ensureCursorVisible();
  topic_.clear();
}

// Placement happens once per viewer, so a reader who moves the window finds it there when help is
// asked for again.
void THelpViewer::Present() {
  if (!placed_) {
    PlaceBesideOwner();
    placed_ = true;
  }
  show();
  raise();
  activateWindow();
}

QPoint HelpPlacement(const QRect& area, const QRect& owner, const QSize& size) {
  // To the right, to the left, below and above the owner, each moved onto
  // the screen: the right when it covers nothing there, else the place that
  // covers the least, the left winning a near tie (within a twentieth of the
  // owner) so that the owner's results stay in view.
  auto onScreen = [&](QPoint at) {
    // The lower bound is applied last, so a window larger than the screen area keeps its top-left
    // corner visible. The +1 is needed because QRect's right() is left + width - 1: in an area
    // 1000 wide starting at 0, a window 400 wide starts at 600 at most.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height())));
    return at;
  };
  auto covered = [&](QPoint at) {
    const QRect common = QRect(at, size).intersected(owner);
    return common.isEmpty() ? qint64{0} : qint64{common.width()} * common.height();
  };
  const QPoint right = onScreen({owner.right() + 1, owner.top()});
  if (covered(right) == 0) return right;
  const QPoint left = onScreen({owner.left() - size.width(), owner.top()});
  const QPoint below = onScreen({owner.left(), owner.bottom() + 1});
  const QPoint above = onScreen({owner.left(), owner.top() - size.height()});
  QPoint best = right;
  // The strict comparison lets the earlier candidate win an exact tie.
  for (const QPoint& candidate : {left, below, above}) {
    if (covered(candidate) < covered(best)) best = candidate;
  }
  // Example: area 1000 x 800 at 0,0, owner 600 x 600 at 190,100, help 400 x 300. The right place
  // covers 190 x 300 = 57000, the left 210 x 300 = 63000, below and above 80000 each. Right is
  // best, but the margin is 360000 / 20 = 18000 and 63000 is within 75000, so left is taken.
  const qint64 nearTie = qint64{owner.width()} * owner.height() / 20;
  if (best != left && covered(left) <= covered(best) + nearTie) best = left;
  return best;
}

void THelpViewer::PlaceBesideOwner() {
  const QWidget* owner = parentWidget();
  QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
  // Without an owner there is nothing to sit beside, and the window system chooses the position.
  if (owner == nullptr || screen == nullptr) return;
  move(HelpPlacement(screen->availableGeometry(), owner->frameGeometry(), frameGeometry().size()));
}

// For HELP_COMMAND, data is the address of zero-terminated UTF-8 text that must stay valid during
// the call; HELP_CONTENTS ignores it. Other commands return false without a message.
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
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data));
  // Captures the file and the topic, neither of which can contain a double quote.
  // JumpID("","setup") gives an empty file, which stands for helpFile, and the topic "setup".
  static const QRegularExpression jump(QString::fromLatin1(R"re(^\s*JumpID\s*\(\s*"([^"]*)"\s*,\s*"([^"]*)"\s*\)\s*$)re"),
                                       QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = jump.match(text);
  if (!match.hasMatch()) {
    Complain(viewer, QObject::tr("The help command %1 is not understood.").arg(text));
    return false;
  }
  const QString file = match.captured(1).isEmpty() ? helpFile : match.captured(1);
  if (!viewer->Open(file)) return false;
  // Presented before the jump, so a message about a missing topic appears over a visible window;
  // the file then stays open although the result is false.
  viewer->Present();
  return viewer->Jump(match.captured(2));
}

}  // namespace foldwise
