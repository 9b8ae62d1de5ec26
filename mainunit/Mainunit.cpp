#include "Mainunit.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>

#include <cstring>

#include "Aboutme.h"
#include "Application.h"
#include "FileWrite.h"
#include "FormLoader.h"
#include "Hints.h"
#include "MessageDlg.h"
#include "Messages.h"
#include "ResultLine.h"
#include "StrToInt.h"
#include "ThousandSeparator.h"

namespace foldwise {

TForm1* Form1 = nullptr;
bool HintsShown = false;

namespace {

// The design's client area: the list box's 264 + 415 by 428.
constexpr int kClientWidth = 679;
constexpr int kClientHeight = 428;

// How often the status bar shows the progress of a sizing, at most.
constexpr qint64 kProgressInterval = 100;

// A text of the window as the bytes the engine takes (paths are bytes).
std::string Bytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

// What a run could not read or left out, for the status bar: empty when
// everything was read.
QString TallyText(const TSkipTally& tally) {
  QString text;
  auto count = [](int64_t n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
  };
  if (tally.unreadableDirectories > 0 || tally.unreadableEntries > 0) {
    QStringList parts;
    if (tally.unreadableDirectories > 0) parts << count(tally.unreadableDirectories, "directory", "directories");
    if (tally.unreadableEntries > 0) parts << count(tally.unreadableEntries, "entry", "entries");
    text += QStringLiteral(" - %1 could not be read").arg(parts.join(QLatin1String(" and ")));
    if (!tally.first.empty()) {
      const TSkipped& first = tally.first.front();
      text += QStringLiteral(" (first: %1: %2)")
                  .arg(QString::fromUtf8(first.path.data(), static_cast<qsizetype>(first.path.size())),
                       QString::fromLocal8Bit(std::strerror(first.error)));
    }
  }
  if (tally.saturated) text += QStringLiteral(" - a total stopped at the largest count");
  if (tally.loops + tally.virtualFileSystems > 0) {
    text += QStringLiteral(" - %1 skipped (loops and kernel file systems)")
                .arg(count(tally.loops + tally.virtualFileSystems, "directory", "directories"));
  }
  return text;
}

// The text without the characters below code 33 at either end.
std::string Trim(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) < 33) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) < 33) --last;
  return text.substr(first, last - first);
}

// The sizing component's stored settings.
void LoadDirectorySizing1(TDirectorySizing& sizing) {
  sizing.SetName("DirectorySizing1");
  sizing.SetFileType(TFileType{ftNormal});
  sizing.SetDirectory("/");
  sizing.SetFileSpecs("*.*");
  sizing.SetAppendItems(false);
  sizing.SetSortField(sfDirSize);
  sizing.SetSortAscending(false);
  sizing.SetLevelsToShow(0);
  sizing.SetTotDirSizes(0);
  sizing.SetTotDirFiles(0);
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent),
      DirectorySizing1(std::make_unique<TDirectorySizing>()),
      PopupMenu1(new QMenu(this)),
      SavetoFileDlg1(new TSaveDialog(this)) {
  setupUi(this);
  LoadForm(this);
  LoadDirectorySizing1(*DirectorySizing1);
  // Descriptors the toolkit needs while a run holds the rest (painting, its wake-ups, a message box).
  DirectorySizing1->SetDescriptorReserve(16);

  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopupMenu1->addAction(CopytoClipboard1);
  PopupMenu1->addAction(SavetoFile1);
  SavetoFileDlg1->setObjectName(QStringLiteral("SavetoFileDlg1"));

  // The total of bytes sits on the button face colour.
  QPalette face = TotSizeLabel->palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  TotSizeLabel->setPalette(face);

  StatusText = new QLabel(StatusBar1);
  StatusText->setObjectName(QStringLiteral("StatusText"));
  // A long path must not widen the window: the text is cut at its edge.
  StatusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  StatusText->setMinimumWidth(1);
  StatusBar1->addWidget(StatusText, 1);

  // The client area at its design size, the menu bar above it and the
  // status bar below.
  resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height() + StatusBar1->sizeHint().height());

  WireHandlers();
  FormCreate(this);
}

TForm1::~TForm1() = default;

void TForm1::WireHandlers() {
  auto command = [](auto handler) { return [handler] { Application->Perform(handler); }; };
  connect(Button1, &QPushButton::clicked, this, command([this] { Button1Click(Button1); }));
  connect(GetDirBtn1, &QToolButton::clicked, this, command([this] { GetDirBtn1Click(GetDirBtn1); }));
  connect(CopytoClipboard1, &QAction::triggered, this,
          command([this] { CopytoClipboard1Click(CopytoClipboard1); }));
  connect(SavetoFile1, &QAction::triggered, this, command([this] { SavetoFile1Click(SavetoFile1); }));
  connect(Exit1, &QAction::triggered, this, command([this] { Exit1Click(Exit1); }));
  connect(About1, &QAction::triggered, this, command([this] { About1Click(About1); }));
  connect(Help2, &QAction::triggered, this, command([this] { Help2Click(Help2); }));
  connect(ShowHideHints1, &QAction::triggered, this, command([this] { ShowHideHints1Click(ShowHideHints1); }));
  connect(ListBox1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(pos)); });
  ListBox1->installEventFilter(this);
  ClientArea->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ClientArea && event->type() == QEvent::Resize) {
    FormResize(this);
  } else if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(event)->text();
    if (text.size() == 1 && text.at(0).unicode() < 128) {
      char key = static_cast<char>(text.at(0).unicode());
      ListBox1KeyPress(ListBox1, key);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    CentreOnScreen(this);
  }
  QMainWindow::showEvent(event);
}

void TForm1::FormCreate(QObject* /*Sender*/) {
  // The program file's own folder, with its trailing separator.
  const QString exeName = QCoreApplication::applicationFilePath();
  Dir1->setText(exeName.left(exeName.lastIndexOf(QLatin1Char('/')) + 1));
  Levels1->setText(QStringLiteral("1"));
  HintsShown = false;
}

void TForm1::FormResize(QObject* /*Sender*/) {
  // The list box fills the client area from the folder button's right edge
  // plus 10 to the right edge, top to bottom; with less room it has none.
  const int left = GetDirBtn1->x() + GetDirBtn1->width() + 10;
  const int width = std::max(0, ClientArea->width() - left);
  ListBox1->setGeometry(ClientArea->width() - width, 0, width, ClientArea->height());
}

void TForm1::Button1Click(QObject* /*Sender*/) {
  if (sizing_) return;  // one sizing at a time
  if (Dir1->text().isEmpty()) {
    MessageDlg(QStringLiteral("Please enter the directory to size."), TMsgDlgType::mtWarning, Application->Title());
    return;
  }
  TDirectorySizing& sizing = *DirectorySizing1;
  sizing.SetDirectory(Bytes(Dir1->text()));
  sizing.SetLevelsToShow(StrToInt(Bytes(Levels1->text())));
  sizing.SetFileSpecs(Bytes(FileSpecs1->text()));
  if (SortSizeRB->isChecked()) sizing.SetSortField(sfDirSize);
  if (SortFileRB->isChecked()) sizing.SetSortField(sfDirFile);
  if (SortNameRB->isChecked()) sizing.SetSortField(sfDirName);
  if (SortAscendRB->isChecked()) sizing.SetSortAscending(true);
  if (SortDescendRB->isChecked()) sizing.SetSortAscending(false);

  RunLiveSizing();

  TotSizeLabel->setText(QString::fromStdString(Trim(FormatCount(sizing.TotDirSizes(), 10))));
  TotFilesLabel->setText(QString::fromStdString(Trim(FormatCount(sizing.TotDirFiles(), 10))));
  const TStringList& results = sizing.ResultList();
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(results.Count()));
  for (int i = 0; i < results.Count(); ++i) lines.push_back(results.StringAt(i));
  ListBox1->Items().Assign(std::move(lines));
  ListBox1->SetHorizontalExtent(1000);
  ListBox1->scrollToTop();
  ListBox1->horizontalScrollBar()->setValue(0);

  const QString seconds = QString::number(static_cast<double>(run_clock_.elapsed()) / 1000.0, 'f', 2);
  if (sizing.ResultString() == kInterruptedText) {
    StatusText->setText(QStringLiteral("%1 after %2 s").arg(QString::fromLatin1(kInterruptedText), seconds));
  } else {
    StatusText->setText(QStringLiteral("Sized in %1 s").arg(seconds) + TallyText(sizing.Skipped()));
  }
  if (close_pending_) QTimer::singleShot(0, this, &QWidget::close);
}

// While a sizing runs: the hourglass, Start Sizing unavailable, Escape in
// the window stops the run, and the scan lets the window's events through.
// All of it is undone when the run ends, also by an exception.
class TForm1::SizingRun : public QObject {
 public:
  explicit SizingRun(TForm1& form) : form_(form), previous_(SetMessageHandler(&TForm1::ProcessPendingMessages)) {
    form_.sizing_ = true;
    form_.Button1->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    qApp->installEventFilter(this);
  }
  ~SizingRun() override {
    qApp->removeEventFilter(this);
    QGuiApplication::restoreOverrideCursor();
    form_.Button1->setEnabled(true);
    form_.sizing_ = false;
    SetMessageHandler(previous_);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
    if (static_cast<QWidget*>(watched)->window() != &form_) return false;
    InterruptSizing();
    return true;
  }

 private:
  TForm1& form_;
  MessageHandler previous_;
};

void TForm1::RunLiveSizing() {
  SizingRun run(*this);
  run_clock_.start();
  progress_clock_.start();
  ShowProgress();
  DirectorySizing1->SetStartSizing(true);
}

void TForm1::ProcessPendingMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (Form1 != nullptr && Form1->sizing_ && Form1->progress_clock_.elapsed() >= kProgressInterval) {
    Form1->progress_clock_.start();
    Form1->ShowProgress();
  }
}

void TForm1::ShowProgress() {
  const TDirectorySizing& sizing = *DirectorySizing1;
  const std::string_view directory = sizing.ScanningDirectory();
  StatusText->setText(QStringLiteral("Press Escape to stop - %1 bytes in %2 files - %3")
                          .arg(QString::fromStdString(FormatCount(sizing.TotDirSizes(), 1)),
                               QString::fromStdString(FormatCount(sizing.TotDirFiles(), 1)),
                               QString::fromUtf8(directory.data(), static_cast<qsizetype>(directory.size()))));
}

void TForm1::GetDirBtn1Click(QObject* /*Sender*/) {
  QFileDialog chooser(this, QStringLiteral("Select Directory"));
  chooser.setFileMode(QFileDialog::Directory);
  // The toolkit's own chooser, so that it offers neither a typed-in path
  // nor the creation of new directories.
  chooser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
  const QFileInfo start(Dir1->text());
  chooser.setDirectory(start.isDir() && start.isReadable() ? start.absoluteFilePath() : QDir::currentPath());
  for (const char* name : {"fileNameEdit", "fileNameLabel"}) {
    if (QWidget* typed = chooser.findChild<QWidget*>(QLatin1String(name))) typed->hide();
  }
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
  Dir1->setText(QDir::cleanPath(QDir(chooser.selectedFiles().constFirst()).absolutePath()));
}

void TForm1::CopytoClipboard1Click(QObject* /*Sender*/) {
  const std::string text = ListBox1->Items().Text();
  QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void TForm1::SavetoFile1Click(QObject* /*Sender*/) {
  if (!SavetoFileDlg1->Execute(this)) return;
  WriteWholeFile(QFile::encodeName(SavetoFileDlg1->FileName).toStdString(), ListBox1->Items().Text());
}

void TForm1::Exit1Click(QObject* /*Sender*/) { close(); }

void TForm1::About1Click(QObject* /*Sender*/) { AboutBox->ShowModal(); }

void TForm1::Help2Click(QObject* /*Sender*/) { Application->HelpJump(QStringLiteral("Start_of_Help")); }

void TForm1::ListBox1KeyPress(QObject* /*Sender*/, char& Key) {
  if (Key != 27) return;
  PopupMenu1->exec(QPoint(Form1->x() + ListBox1->x() + 10, Form1->y() + ListBox1->y() + 50));
}

void TForm1::ShowHideHints1Click(QObject* /*Sender*/) {
  const bool on = !HintsShown;
  for (QWidget* control : std::initializer_list<QWidget*>{Dir1, GetDirBtn1, FileSpecs1, Levels1, GroupBox1, GroupBox2,
                                                         Button1, TotSizeLabel, TotFilesLabel, ListBox1}) {
    SetShowHint(control, on);
  }
  HintsShown = on;
  if (on) {
    MessageDlg(QStringLiteral("Now place your mouse pointer over the different objects on \r\n"
                              "the screen to view the pop-up hints!"),
               TMsgDlgType::mtInformation);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (sizing_) {
    InterruptSizing();
    close_pending_ = true;
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void TForm1::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) ReloadThousandSeparator();
  QMainWindow::changeEvent(event);
}

}  // namespace foldwise
