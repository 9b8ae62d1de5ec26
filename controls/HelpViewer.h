#pragma once
// The help viewer: shows a help file (HTML whose topics are named anchors)
// in a window of its own beside its owner, and takes requests in two steps:
// open the file's contents, then a command text naming a topic.
//
// The viewer reports its own failures (a file it cannot read, a topic the
// file lacks, a command it does not know) in a message box, and the
// request then gives false; the program goes on either way.

#include <QRect>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>

class QTextBrowser;

namespace foldwise {

// Requests, as numbered by the help protocol the program speaks.
inline constexpr unsigned HELP_CONTENTS = 3;   // data: 0
inline constexpr unsigned HELP_COMMAND = 0x102;  // data: address of a NUL-terminated command text

// One request to the viewer for `helpFile`, owned by `owner`. The one
// command text understood is JumpID("file","topic"), an empty file naming
// the file already open.
// Where a window of `size` goes beside `owner` within `area`: to the right
// of it when there is room, else where it covers the least of the owner.
QPoint HelpPlacement(const QRect& area, const QRect& owner, const QSize& size);

bool WinHelp(QWidget* owner, const QString& helpFile, unsigned command, uintptr_t data);

class THelpViewer : public QWidget {
  Q_OBJECT
 public:
  explicit THelpViewer(QWidget* owner);

  // The viewer of the current run, or null before the first request (and
  // after its owner has gone).
  static THelpViewer* Instance();

  // Loads `path` (again, when it is the file already shown); on failure
  // shows why.
  bool Open(const QString& path);
  // Scrolls to the topic's anchor; a topic the file lacks is reported.
  bool Jump(const QString& topic);
  // Shows the start of the file.
  void ShowContents();
  // Shows the window beside its owner the first time, raises it after.
  void Present();

  const QString& File() const { return file_; }
  const QString& CurrentTopic() const { return topic_; }
  bool HasTopic(const QString& topic) const;
  QTextBrowser* Browser() const { return browser_; }

  // What a link of the help leads to: a topic of the file itself, a web
  // page for the desktop's browser, or nothing (any other file or scheme).
  enum class TLinkAction { Topic, Browser, Refuse };
  static TLinkAction LinkActionFor(const QUrl& url);
  // Acts on a clicked link; a refused link is reported and changes nothing.
  void FollowLink(const QUrl& url);

 protected:
  void changeEvent(QEvent* event) override;
  // Escape and Ctrl+W close the window.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PlaceBesideOwner();
  // The help file is a light document (its headings are a dark blue, its
  // tables and examples on light grey): on a dark palette it keeps a white
  // ground and black text, so that all of it stays readable.
  void KeepLightGround();

  QTextBrowser* browser_;
  QString file_;
  QString topic_;
  bool placed_ = false;
};

}  // namespace foldwise
