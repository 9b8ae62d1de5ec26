#include "Mainunit.h"

#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>
#include <tuple>

#include "Aboutme.h"
#include "AgeFilterDialog.h"
#include "ExcludeDialog.h"
#include "Application.h"
#include "Compare.h"
#include "Contrast.h"
#include "DirSearch.h"
#include "FileTablesWindow.h"
#include "FileWrite.h"
#include "FormLoader.h"
#include "GroupFrame.h"
#include "Hints.h"
#include "MessageDlg.h"
#include "Report.h"
#include "ReportFormats.h"
#include "ResultLine.h"
#include "ScanExport.h"
#include "ScanTree.h"
#include "ScanTreeView.h"
#include "TreemapView.h"
#include "SortableList.h"
#include "StrToInt.h"
#include "ThousandSeparator.h"

namespace foldwise {

TForm1* Form1 = nullptr;
bool HintsShown = false;

namespace {

// The design's client area: the list box's 264 + 415 by 428.
constexpr int kClientWidth = 679;
constexpr int kClientHeight = 428;

// How often, at most, the tree view shows again what a run has counted.
constexpr qint64 kGrowingInterval = 250;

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
                  .arg(QString::fromStdString(Escaped(first.path, TEscapeForm::Line)),
                       QString::fromLocal8Bit(std::strerror(first.error)));
    }
  }
  if (tally.saturated) text += QStringLiteral(" - a total stopped at the largest count");
  if (tally.loops + tally.virtualFileSystems > 0) {
    text += QStringLiteral(" - %1 skipped (loops and kernel file systems)")
                .arg(count(tally.loops + tally.virtualFileSystems, "directory", "directories"));
  }
  if (tally.otherFileSystems > 0) {
    text += QStringLiteral(" - %1 on other file systems left out")
                .arg(count(tally.otherFileSystems, "directory", "directories"));
  }
  if (tally.excluded > 0) text += QStringLiteral(" - %1 excluded").arg(count(tally.excluded, "directory", "directories"));
  return text;
}

// The first things a run could not read, for the status bar's tooltip:
// each on a line of its own, with why; empty when everything was read.
QString TallyDetail(const TSkipTally& tally) {
  QString text;
  for (const TSkipped& skipped : tally.first) {
    text += QStringLiteral("\n%1: %2").arg(QString::fromStdString(Escaped(skipped.path, TEscapeForm::Line)),
                                           QString::fromLocal8Bit(std::strerror(skipped.error)));
  }
  if (text.isEmpty()) return text;
  const int64_t all = tally.unreadableDirectories + tally.unreadableEntries;
  return (all > static_cast<int64_t>(tally.first.size()) ? QStringLiteral("\n\nThe first %1 that could not be read:")
                                                                .arg(tally.first.size())
                                                          : QStringLiteral("\n\nCould not be read:")) +
         text;
}

// A top directory that is not there, said plainly for the status bar (its
// line of zeros is the run's result all the same); empty otherwise.
QString MissingTopText(const TDirectorySizing& sizing) {
  const TSkipTally& tally = sizing.Skipped();
  if (tally.first.empty()) return QString();
  const TSkipped& first = tally.first.front();
  if (first.kind != TSkipKind::UnreadableDirectory || first.path != AddBackslash(sizing.Directory())) return QString();
  const QString top = QString::fromStdString(Escaped(sizing.Directory(), TEscapeForm::Line));
  if (first.error == ENOENT) return QStringLiteral(" - %1 does not exist").arg(top);
  if (first.error == ENOTDIR) return QStringLiteral(" - %1 is not a directory").arg(top);
  return QString();
}

// The counting options a run used, for the status bar: empty when none.
QString OptionsText(const TCountOptions& options) {
  QStringList names;
  if (options.hiddenDirs) names << QStringLiteral("hidden directories");
  if (options.diskUsage) names << QStringLiteral("disk usage");
  if (options.linksOnce) names << QStringLiteral("hard links once");
  if (options.oneFileSystem) names << QStringLiteral("one file system");
  // The age filter by its cut-offs, in local time.
  auto at = [](int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  };
  if (options.newerThan) names << QStringLiteral("files modified since %1").arg(at(*options.newerThan));
  if (options.olderThan) names << QStringLiteral("files modified before %1").arg(at(*options.olderThan));
  if (!options.exclude.empty()) {
    names << QStringLiteral("%1 exclude %2")
                 .arg(options.exclude.size())
                 .arg(QLatin1String(options.exclude.size() == 1 ? "pattern" : "patterns"));
  }
  if (options.excludeCaches) names << QStringLiteral("cache directories left out");
  return names.isEmpty() ? QString() : QStringLiteral(" - with ") + names.join(QLatin1String(", "));
}

// Where an opened scan came from, for the status bar: "Scan of /srv made
// by ncdu 1.18 on 2027-01-02 14:03" (the time in local time).
QString OriginText(const TScanTree& tree) {
  const TTreeOrigin& origin = tree.Origin();
  auto shown = [](const std::string& text) { return QString::fromStdString(Escaped(text, TEscapeForm::Line)); };
  const std::string top = origin.directory.empty() ? std::string(tree.DirName(TScanTree::kTop)) : origin.directory;
  QString text = QStringLiteral("Scan of %1 made by ").arg(shown(top));
  if (origin.program.empty()) {
    text += QStringLiteral("an unnamed program");
  } else {
    text += shown(origin.program);
    if (!origin.programVersion.empty()) text += QLatin1Char(' ') + shown(origin.programVersion);
  }
  if (origin.timestamp > 0) {
    text += QStringLiteral(" on ") +
            QDateTime::fromSecsSinceEpoch(origin.timestamp).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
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

// The path without its trailing "/" (the root stays "/").
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The text of a path the engine gives (bytes, normally UTF-8) for the user.
QString PathText(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// Where each of a sequence of entries stands in it, found by the address of
// the entry: the addresses are kept as runs of neighbours, which is how a
// deque holds them, so a search stays within a small sorted table and never
// reads the entries themselves.
class TEntryIndex {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  void Add(const TResultEntry* entry, size_t position) {
    const uintptr_t at = Address(entry);
    if (!runs_.empty()) {
      Run& last = runs_.back();
      if (at == last.begin + last.count * kStride && position == last.first + last.count) {
        ++last.count;
        return;
      }
    }
    runs_.push_back({at, position, 1});
  }
  // Readies the index for Find, once every entry was added.
  void Seal() {
    std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
  }
  // The position of the entry whose object `object` is, or kNone.
  size_t Find(const TObject* object) const {
    if (object == nullptr) return kNone;
    const uintptr_t at = reinterpret_cast<uintptr_t>(object);
    auto after = std::upper_bound(runs_.begin(), runs_.end(), at, [](uintptr_t a, const Run& r) { return a < r.begin; });
    if (after == runs_.begin()) return kNone;
    const Run& run = *(after - 1);
    const uintptr_t offset = at - run.begin;
    if (offset % kStride != 0 || offset / kStride >= run.count) return kNone;
    return run.first + offset / kStride;
  }

 private:
  static constexpr uintptr_t kStride = sizeof(TResultEntry);
  static uintptr_t Address(const TResultEntry* entry) {
    return reinterpret_cast<uintptr_t>(static_cast<const TObject*>(entry));
  }
  struct Run {
    uintptr_t begin;
    size_t first;
    size_t count;
  };
  std::vector<Run> runs_;
};

// The totals' blue of the design.
const QColor kTotalBlue(0, 0, 255);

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

// While a sizing runs: the wait cursor over the results, Start Sizing and
// Open Scan unavailable, the old lines greyed, and Escape in the window
// stops the run. All of it is undone when the run ends, also by an
// exception.
class TForm1::SizingRun : public QObject {
 public:
  explicit SizingRun(TForm1& form) : form_(form), list_colours_(form.ListBox1->palette()) {
    form_.sizing_ = true;
    form_.Button1->setEnabled(false);
    form_.OpenScan1->setEnabled(false);
    form_.ViewStack->setCursor(Qt::WaitCursor);
    // The last run's lines stay readable, but grey, until the new ones come.
    QPalette grey = list_colours_;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
      grey.setColor(group, QPalette::Text, list_colours_.color(QPalette::Disabled, QPalette::Text));
    form_.ListBox1->setPalette(grey);
    qApp->installEventFilter(this);
  }
  ~SizingRun() override {
    qApp->removeEventFilter(this);
    form_.ListBox1->setPalette(list_colours_);
    form_.ViewStack->unsetCursor();
    form_.Button1->setEnabled(true);
    form_.OpenScan1->setEnabled(true);
    form_.sizing_ = false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
    if (static_cast<QWidget*>(watched)->window() != &form_) return false;
    form_.StopRun();
    return true;
  }

 private:
  TForm1& form_;
  QPalette list_colours_;
};

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent),
      DirectorySizing1(std::make_unique<TDirectorySizing>()),
      PopupMenu1(new QMenu(this)),
      SavetoFileDlg1(new TSaveDialog(this)),
      SizingThread1(new TSizingThread(this)) {
  setupUi(this);
  LoadForm(this);
  LoadDirectorySizing1(*DirectorySizing1);
  // The totals' widths as designed: a label grows beyond it only for a longer count.
  tot_size_width_ = TotSizeLabel->width();
  tot_files_width_ = TotFilesLabel->width();
  // Descriptors the toolkit needs while a run holds the rest (painting, its wake-ups, a message box).
  DirectorySizing1->SetDescriptorReserve(16);
  // A finished run's tree stays, for its lines at other levels and its export.
  DirectorySizing1->SetKeepTree(true);

  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopupMenu1->addAction(CopytoClipboard1);
  PopupMenu1->addAction(SavetoFile1);
  PopupMenu1->addAction(CompareWithReport1);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(OpenFolder1);
  PopupMenu1->addAction(CopyPath1);
  SetUpTreeActions();
  SavetoFileDlg1->setObjectName(QStringLiteral("SavetoFileDlg1"));

  SizeParent1 = new QAction(QStringLiteral("Size Parent Directory"), this);
  SizeParent1->setObjectName(QStringLiteral("SizeParent1"));
  SizeParent1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
  addAction(SizeParent1);

  ApplyReadableColours();
  UseDesignGroupFrame(GroupBox1);
  UseDesignGroupFrame(GroupBox2);

  StatusText = new QLabel(StatusBar1);
  StatusText->setObjectName(QStringLiteral("StatusText"));
  // A long path must not widen the window: the text is cut at its edge.
  StatusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  StatusText->setMinimumWidth(1);
  StatusBar1->addWidget(StatusText, 1);

  // The client area at its design size, the menu bar above it and the
  // status bar below.
  resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height() + StatusBar1->sizeHint().height());

  // Lines or Tree in the results area, Lines at start.
  auto* views = new QActionGroup(this);
  views->addAction(ShowLines1);
  views->addAction(ShowTree1);
  ViewStack->setCurrentWidget(ListBox1);

  connect(SizingThread1, &TSizingThread::Progress, this, &TForm1::ShowProgress);
  WireHandlers();
  FormCreate(this);
  if (const std::optional<TWindowSettings> remembered = ReadWindowSettings()) {
    ApplySettings(*remembered);
    const QSignalBlocker quiet(RememberSettings1);
    RememberSettings1->setChecked(true);
  }
  if (KeepHistoryRemembered()) {
    const QSignalBlocker quiet(KeepHistory1);
    KeepHistory1->setChecked(true);
  }
}

TForm1::~TForm1() {
  // A run still going stops, and its thread ends before the component goes.
  SizingThread1->disconnect(this);
  SizingThread1->Stop();
  SizingThread1->Wait();
}

void TForm1::WireHandlers() {
  auto command = [](auto handler) { return [handler] { Application->Perform(handler); }; };
  connect(Button1, &QPushButton::clicked, this, command([this] { Button1Click(Button1); }));
  connect(GetDirBtn1, &QToolButton::clicked, this, command([this] { GetDirBtn1Click(GetDirBtn1); }));
  connect(CopytoClipboard1, &QAction::triggered, this,
          command([this] { CopytoClipboard1Click(CopytoClipboard1); }));
  connect(SavetoFile1, &QAction::triggered, this, command([this] { SavetoFile1Click(SavetoFile1); }));
  connect(CompareWithReport1, &QAction::triggered, this,
          command([this] { CompareWithReport1Click(CompareWithReport1); }));
  connect(Exit1, &QAction::triggered, this, command([this] { Exit1Click(Exit1); }));
  connect(About1, &QAction::triggered, this, command([this] { About1Click(About1); }));
  connect(Help2, &QAction::triggered, this, command([this] { Help2Click(Help2); }));
  connect(ShowHideHints1, &QAction::triggered, this, command([this] { ShowHideHints1Click(ShowHideHints1); }));
  connect(SizeBars1, &QAction::toggled, this, command([this] { SizeBars1Click(SizeBars1); }));
  connect(OpenFolder1, &QAction::triggered, this, command([this] { OpenFolder1Click(OpenFolder1); }));
  connect(CopyPath1, &QAction::triggered, this, command([this] { CopyPath1Click(CopyPath1); }));
  connect(SizeParent1, &QAction::triggered, this, command([this] { SizeParent1Click(SizeParent1); }));
  connect(OpenScan1, &QAction::triggered, this, command([this] { OpenScan1Click(OpenScan1); }));
  connect(ExportScan1, &QAction::triggered, this, command([this] { ExportScan1Click(ExportScan1); }));
  for (QAction* view : {ShowLines1, ShowTree1}) {
    connect(view, &QAction::toggled, this, [this, command, view](bool checked) {
      if (checked) command([this, view] { ViewChoiceClick(view); })();
    });
  }
  connect(RememberSettings1, &QAction::toggled, this,
          command([this] { RememberSettings1Click(RememberSettings1); }));
  connect(KeepHistory1, &QAction::toggled, this, command([this] { KeepHistory1Click(KeepHistory1); }));
  connect(ClearHistory1, &QAction::triggered, this, command([this] { ClearHistory1Click(ClearHistory1); }));
  connect(CompareWithLastSizing1, &QAction::triggered, this,
          command([this] { CompareWithLastSizing1Click(CompareWithLastSizing1); }));
  connect(History1, &QAction::triggered, this, command([this] { History1Click(History1); }));
  // As the sort choices: at once, with every change of the text.
  connect(Levels1, &QLineEdit::textChanged, this, command([this] { Levels1Change(Levels1); }));
  for (QLineEdit* edit : {Dir1, FileSpecs1, Levels1}) {
    connect(edit, &QLineEdit::returnPressed, this, command([this] { Button1Click(Button1); }));
  }
  for (QRadioButton* choice : {SortSizeRB, SortFileRB, SortNameRB, SortAscendRB, SortDescendRB}) {
    connect(choice, &QRadioButton::toggled, this, [this, command, choice](bool checked) {
      if (checked) command([this, choice] { SortChoiceClick(choice); })();
    });
  }
  connect(ListBox1, &QAbstractItemView::doubleClicked, this,
          [this, command](const QModelIndex& index) { command([this, index] { DrillDown(index.row()); })(); });
  connect(ListBox1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(pos)); });
  connect(PopupMenu1, &QMenu::aboutToShow, this, &TForm1::UpdatePathCommands);
  connect(ListBox1->selectionModel(), &QItemSelectionModel::currentChanged, this, &TForm1::UpdatePathCommands);
  connect(ListBox1->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TForm1::UpdatePathCommands);
  connect(&ListBox1->Items(), &QAbstractItemModel::modelReset, this, &TForm1::UpdatePathCommands);
  connect(ListBox1->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TForm1::ShareSelection);
  // The tree: its requests are the list's commands.
  connect(TreeView1, &TScanTreeView::SizeIntoRequested, this, [this, command](TScanTree::Index dir) {
    command([this, dir] {
      if (const auto& tree = TreeView1->Model().Tree(); tree != nullptr) SizeInto(tree->DirPath(dir));
    })();
  });
  connect(TreeView1, &TScanTreeView::SizeParentRequested, this, command([this] {
    // The directory it came from stays the current item, as the step back
    // of a file manager leaves it.
    const std::string from = Dir1Bytes();
    SizeParent1Click(TreeView1);
    if (const TScanTree::Index dir = TreeView1->Model().DirOfPath(from); dir != TScanTree::kNone) {
      TreeView1->SelectDir(dir);
    }
  }));
  // Escape in the tree opens the popup where Escape in the list does.
  connect(TreeView1, &TScanTreeView::PopupRequested, this, [this] {
    const QPoint at = TreeView1->mapTo(ClientArea, QPoint(0, 0));
    PopupMenu1->exec(QPoint(x() + at.x() + 10, y() + at.y() + 50));
  });
  connect(TreeView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu1->popup(TreeView1->viewport()->mapToGlobal(pos)); });
  connect(TreeView1->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TForm1::UpdatePathCommands);
  connect(TreeView1->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TForm1::ShareSelection);
  // The map: its choices select in the views, its requests are theirs.
  connect(OnlyFilesModified1, &QAction::triggered, this,
          command([this] { OnlyFilesModified1Click(OnlyFilesModified1); }));
  connect(Exclude1, &QAction::triggered, this, command([this] { Exclude1Click(Exclude1); }));
  connect(Map1, &QAction::toggled, this, command([this] { Map1Click(Map1); }));
  connect(LargestFiles1, &QAction::triggered, this, command([this] { LargestFiles1Click(LargestFiles1); }));
  connect(FileTypes1, &QAction::triggered, this, command([this] { FileTypes1Click(FileTypes1); }));
  connect(TreemapView1, &TTreemapView::ItemSelected, this, &TForm1::SelectFromMap);
  connect(TreemapView1, &TTreemapView::SizeIntoRequested, this, [this, command](TScanTree::Index dir) {
    command([this, dir] {
      if (const auto& tree = TreemapView1->Tree(); tree != nullptr) SizeInto(tree->DirPath(dir));
    })();
  });
  connect(TreemapView1, &TTreemapView::SizeParentRequested, this, command([this] {
    const std::string from = Dir1Bytes();
    SizeParent1Click(TreemapView1);
    if (const TScanTree::Index dir = TreeView1->Model().DirOfPath(from); dir != TScanTree::kNone) {
      TreemapView1->SelectDir(dir);
    }
  }));
  connect(TreemapView1, &TTreemapView::PopupRequested, this, &TForm1::MapPopup);
  // The hovered item, or the one a key made current, in the status bar
  // over what it says, while no run needs it.
  connect(TreemapView1, &TTreemapView::StatusTextChanged, this, [this](const QString& text) {
    if (sizing_) return;
    if (text.isEmpty()) {
      StatusBar1->clearMessage();
    } else {
      StatusBar1->showMessage(text);
    }
  });
  UpdatePathCommands();
  UpdateScanCommands();
  SizeBars1Click(SizeBars1);
  ListBox1->installEventFilter(this);
  TreeView1->installEventFilter(this);
  ClientArea->installEventFilter(this);
  StatusText->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == StatusText && event->type() == QEvent::ToolTip) {
    // The whole text, which the bar may cut, and what could not be read.
    const QString tip = StatusTip();
    if (!tip.isEmpty()) QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, StatusText);
    return true;
  }
  if ((watched == ListBox1 || watched == TreeView1) && event->type() == QEvent::KeyPress) {
    const auto* press = static_cast<QKeyEvent*>(event);
    if (press->key() == Qt::Key_F10 && (press->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
      // Shift+F10 opens the popup as the Menu key does, at the current
      // item's start (a line may be wider than the view), within the view.
      auto* view = static_cast<QAbstractItemView*>(watched);
      const QRect item = view->visualRect(view->currentIndex());
      const QRect shown = view->viewport()->rect();
      const QPoint at = item.isValid() ? QPoint(std::max(item.left(), 0) + 10, item.center().y()) : QPoint(10, 10);
      emit view->customContextMenuRequested(QPoint(std::clamp(at.x(), 0, std::max(0, shown.right())),
                                                   std::clamp(at.y(), 0, std::max(0, shown.bottom()))));
      return true;
    }
  }
  if (watched == ClientArea && event->type() == QEvent::Resize) {
    FormResize(this);
  } else if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
    const auto* press = static_cast<QKeyEvent*>(event);
    if (press->modifiers() == Qt::NoModifier || press->modifiers() == Qt::KeypadModifier) {
      if (press->key() == Qt::Key_Return || press->key() == Qt::Key_Enter) {
        const int row = ListBox1->currentIndex().row();
        Application->Perform([this, row] { DrillDown(row); });
        return true;
      }
      if (press->key() == Qt::Key_Backspace) {
        Application->Perform([this] { SizeParent1Click(ListBox1); });
        return true;
      }
    }
    const QString text = press->text();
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
    if (!geometry_restored_) CentreOnScreen(this);
    if (size_when_shown_) {
      // Once the window is on the screen, as if Start Sizing were pressed.
      QTimer::singleShot(0, this, [this] { Application->Perform([this] { Button1Click(Button1); }); });
    }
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
  // The results area (the list box, or the view in its place) fills the
  // client area from the folder button's right edge plus 10 to the right
  // edge, top to bottom; with less room it has none.
  const int left = GetDirBtn1->x() + GetDirBtn1->width() + 10;
  const int width = std::max(0, ClientArea->width() - left);
  ResultsSplitter->setGeometry(ClientArea->width() - width, 0, width, ClientArea->height());
}

void TForm1::Button1Click(QObject* /*Sender*/) {
  if (sizing_) return;  // one sizing at a time
  if (Dir1->text().isEmpty()) {
    MessageDlg(QStringLiteral("Please enter the directory to size."), TMsgDlgType::mtWarning, Application->Title());
    return;
  }
  TDirectorySizing& sizing = *DirectorySizing1;
  // "~" and "~/..." stand for the home directory, as in a shell.
  if (const QString typed = Dir1->text(); typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) {
    SetDir1(HomeDirectory() + Bytes(typed.mid(1)));
  }
  sizing.SetDirectory(Dir1Bytes());
  try {
    sizing.SetLevelsToShow(StrToInt(Bytes(Levels1->text())));
  } catch (const EConvertError& error) {
    // The error report, in a box that names the box it came from.
    Application->ShowException(error, Label2->text().remove(QLatin1Char(':')));
    return;
  }
  sizing.SetFileSpecs(Bytes(FileSpecs1->text()));
  sizing.SetSortField(ChosenSortField());
  sizing.SetSortAscending(ChosenAscending());
  sizing.SetHiddenDirs(HiddenDirs1->isChecked());
  sizing.SetDiskUsage(DiskUsage1->isChecked());
  sizing.SetLinksOnce(LinksOnce1->isChecked());
  sizing.SetOneFileSystem(OneFileSystem1->isChecked());
  sizing.SetExclude(exclude_);
  sizing.SetExcludeCaches(exclude_caches_);
  {
    TCountOptions ages;
    std::string why;
    if (!AgeCutoffsNow(ages, why)) {
      MessageDlg(QString::fromStdString(why), TMsgDlgType::mtWarning, Application->Title());
      return;
    }
    sizing.SetOlderThan(ages.olderThan);
    sizing.SetNewerThan(ages.newerThan);
  }

  const TRunSettings settings{sizing.Directory(), sizing.FileSpecs(), sizing.LevelsToShow(), sizing.FileType().Bits(),
                              sizing.CountOptions()};
  progress_base_ = last_settings_ == settings ? last_files_ : 0;
  // Start Sizing is unavailable during the run, which moves the focus on;
  // it goes back to where it was.
  run_focus_ = focusWidget();
  run_settings_ = settings;
  // The run builds a tree of its own: the last one goes before it starts.
  kept_tree_.reset();
  stopped_tree_.reset();
  FollowKeptTree();
  UpdateScanCommands();
  // The tree view fills in with the directories the run has counted, from
  // a copy that follows the run's tree.
  growing_tree_ = std::make_shared<TScanTree>();
  growing_builder_ = std::make_unique<TScanTreeBuilder>(*growing_tree_);
  growing_clock_.invalidate();
  RunOnThread([&sizing] { sizing.SetStartSizing(true); },
              [this](std::exception_ptr error) { FinishSizing(error); });
}

void TForm1::FinishSizing(std::exception_ptr error) {
  TDirectorySizing& sizing = *DirectorySizing1;
  const TRunSettings& settings = run_settings_;
  growing_builder_.reset();
  growing_tree_.reset();
  auto restoreFocus = [this] {
    QWidget* focus = run_focus_;
    if (focus != nullptr && focus->isEnabled() && focus->isVisible()) focus->setFocus(Qt::OtherFocusReason);
  };
  if (error != nullptr) {
    // A run ended by an error is over too: the status bar says so in place
    // of its progress, and the error goes on to the error report. The
    // engine's list no longer holds a finished run's lines either.
    QString reason;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reason = QString::fromUtf8(Escaped(e.what(), TEscapeForm::Line));
    } catch (...) {
    }
    sized_ = false;
    FollowKeptTree();
    StatusText->setText(reason.isEmpty() ? QStringLiteral("Sizing failed")
                                         : QStringLiteral("Sizing failed: %1").arg(reason));
    restoreFocus();
    if (close_pending_) QTimer::singleShot(0, this, &QWidget::close);
    return;
  }
  sized_ = sizing.ResultString() != kInterruptedText;
  comparing_ = false;
  opened_scan_ = false;
  if (sized_) {
    kept_tree_ = sizing.Tree();
    kept_settings_ = settings;
    last_settings_ = settings;
    last_files_ = sizing.TotDirFiles();
  } else {
    // Stopped: the tree and the map keep what was counted, marked incomplete.
    stopped_tree_ = sizing.StoppedTree();
    stopped_settings_ = settings;
  }
  FollowKeptTree();
  UpdateScanCommands();

  ShowTotals(sizing.TotDirSizes(), sizing.TotDirFiles());
  // Levels changed while the run went on apply to its lines now, as a sort
  // chosen then does.
  const std::optional<int32_t> typed = kept_tree_ != nullptr ? TypedLevels() : std::nullopt;
  if (typed.has_value() && *typed != settings.levels) {
    ShowKeptTree(*typed);
  } else {
    ShowResults(sizing);
    ShowListFromTop();
  }
  restoreFocus();

  const QString seconds = QString::number(static_cast<double>(run_clock_.elapsed()) / 1000.0, 'f', 2);
  const QString options = OptionsText(sizing.CountOptions());
  if (sizing.ResultString() == kInterruptedText) {
    StatusText->setText(QStringLiteral("%1 after %2 s").arg(QString::fromLatin1(kInterruptedText), seconds) +
                        options);
  } else {
    StatusText->setText(QStringLiteral("Sized in %1 s").arg(seconds) + options + MissingTopText(sizing) +
                        TallyText(sizing.Skipped()));
    status_detail_ = TallyDetail(sizing.Skipped());
  }
  HistoryAfterRun();
  if (close_pending_) QTimer::singleShot(0, this, &QWidget::close);
}

TSortField TForm1::ChosenSortField() const {
  // Size, files, name, each later one winning over an earlier one.
  if (SortNameRB->isChecked()) return sfDirName;
  if (SortFileRB->isChecked()) return sfDirFile;
  if (SortSizeRB->isChecked()) return sfDirSize;
  return DirectorySizing1->SortField();
}

void TForm1::ShowListFromTop() {
  // At least the design's 1,000 pixels, and the longest line whole.
  ListBox1->SetHorizontalExtent(std::max(1000, ListBox1->LinesWidth()));
  ListBox1->scrollToTop();
  ListBox1->horizontalScrollBar()->setValue(0);
}

bool TForm1::ChosenAscending() const {
  if (SortAscendRB->isChecked()) return true;
  if (SortDescendRB->isChecked()) return false;
  return DirectorySizing1->SortAscending();
}

void TForm1::ShowTotals(int64_t bytes, int64_t files) {
  // Each count in full: a label grows as far as the left panel reaches.
  const int panelRight = GetDirBtn1->x() + GetDirBtn1->width() + 10;
  for (auto [label, count, designWidth] : {std::tuple{TotSizeLabel, bytes, tot_size_width_},
                                           std::tuple{TotFilesLabel, files, tot_files_width_}}) {
    const QString text = QString::fromStdString(Trim(FormatCount(count, 10)));
    label->setText(text);
    const int wanted = label->fontMetrics().horizontalAdvance(text) + 2;
    const int width = std::max(designWidth, std::min(wanted, panelRight - label->x()));
    if (width != label->width()) label->resize(width, label->height());
  }
}

void TForm1::ApplyReadableColours() {
  // The design's blue, unless the window is too dark for it to be read.
  for (QLabel* label : {TotSizeLabel, TotFilesLabel}) {
    QPalette colours = label->palette();
    // The total of bytes sits on the button face colour.
    if (label == TotSizeLabel) colours.setColor(QPalette::Window, palette().color(QPalette::Button));
    const QColor ground = label == TotSizeLabel ? colours.color(QPalette::Window) : palette().color(QPalette::Window);
    const QColor blue = Readable(kTotalBlue, ground, 4.5);
    colours.setColor(QPalette::Active, QPalette::WindowText, blue);
    colours.setColor(QPalette::Inactive, QPalette::WindowText, blue);
    label->setPalette(colours);
  }
  // The design writes the edits and the list in black: on a palette whose
  // text ground is dark, the ground is lightened until the black reads.
  const QColor ground = palette().color(QPalette::Base);
  for (QWidget* control : std::initializer_list<QWidget*>{Dir1, FileSpecs1, Levels1, ListBox1}) {
    QPalette colours = control->palette();
    const QColor readable = Readable(ground, colours.color(QPalette::Active, QPalette::Text), 7.0);
    colours.setColor(QPalette::Active, QPalette::Base, readable);
    colours.setColor(QPalette::Inactive, QPalette::Base, readable);
    control->setPalette(colours);
  }
}

void TForm1::ShowResults(const TDirectorySizing& sizing) {
  // The list's copies of the entries, in the order the scan wrote them: the
  // order a new run starts its sort from.
  auto copies = std::make_shared<std::vector<TShownEntry>>();
  copies->reserve(sizing.Entries().size());
  TEntryIndex index;
  largest_ = {0, 0};
  for (const TResultEntry& entry : sizing.Entries()) {
    index.Add(&entry, copies->size());
    copies->emplace_back(entry, static_cast<int64_t>(copies->size()));
    largest_.bytes = std::max(largest_.bytes, entry.bytes);
    largest_.files = std::max(largest_.files, entry.files);
  }
  index.Seal();

  const TStringList& results = sizing.ResultList();
  const int count = results.Count();
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(count));
  TListBoxItems::TLineObjects objects;
  objects.of.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    lines.push_back(results.StringAt(i));
    const size_t found = index.Find(results.Objects(i));
    objects.of.push_back(found != TEntryIndex::kNone ? &(*copies)[found] : nullptr);
  }
  objects.owner = std::move(copies);
  ShowLines(std::move(lines), std::move(objects), sizing.SortField(), sizing.SortAscending());
  // A sort chosen while the run went on applies to its lines now.
  if (ChosenSortField() != shown_field_ || ChosenAscending() != shown_ascending_) {
    SortShownLines(ChosenSortField(), ChosenAscending());
  }
}

void TForm1::ShowLines(std::vector<std::string> lines, TListBoxItems::TLineObjects objects, TSortField field,
                       bool ascending) {
  shown_field_ = field;
  shown_ascending_ = ascending;
  ListBox1->Items().Assign(std::move(lines), std::move(objects));
}

void TForm1::SortShownLines(TSortField field, bool ascending) {
  const TListBoxItems& items = ListBox1->Items();
  // The directory lines in scan order, the others after them as they stand.
  std::vector<int> scanned;
  std::vector<int> others;
  for (int row = 0; row < items.Count(); ++row) {
    (dynamic_cast<const TShownEntry*>(items.Objects(row)) != nullptr ? scanned : others).push_back(row);
  }
  std::sort(scanned.begin(), scanned.end(), [&items](int a, int b) {
    return static_cast<const TShownEntry*>(items.Objects(a))->scanRank <
           static_cast<const TShownEntry*>(items.Objects(b))->scanRank;
  });
  // The engine's own sort of result lines; each line's object says which
  // row it came from.
  TSortableList sorting(false);
  sorting.SetSorted(false);
  std::vector<TObject> rows(scanned.size());
  for (size_t i = 0; i < scanned.size(); ++i) sorting.AddObject(items.Strings(scanned[i]), &rows[i]);
  sorting.SetSortKey(SortKeyOf(field));
  sorting.SetAscending(ascending);
  sorting.Sort();

  std::vector<int> order;
  order.reserve(static_cast<size_t>(items.Count()));
  for (int i = 0; i < sorting.Count(); ++i) {
    order.push_back(scanned[static_cast<size_t>(sorting.Objects(i) - rows.data())]);
  }
  order.insert(order.end(), others.begin(), others.end());
  std::vector<std::string> lines;
  TListBoxItems::TLineObjects objects{items.LineObjects().owner, {}};
  lines.reserve(order.size());
  objects.of.reserve(order.size());
  for (int row : order) {
    lines.push_back(items.Strings(row));
    objects.of.push_back(items.Objects(row));
  }
  ShowLines(std::move(lines), std::move(objects), field, ascending);
}

void TForm1::SortChoiceClick(QObject* /*Sender*/) {
  TreemapView1->SetByFiles(ChosenSortField() == sfDirFile);
  // During a run the choice waits for the run's end (ShowResults); a
  // comparison keeps its own order, largest growth first.
  if (sizing_ || comparing_ || ListBox1->Items().Count() == 0) return;
  const TSortField field = ChosenSortField();
  const bool ascending = ChosenAscending();
  if (field == shown_field_ && ascending == shown_ascending_) return;
  SortShownLines(field, ascending);
}

double TForm1::BarShare(int row) const {
  if (comparing_) {
    const auto* change = row >= 0 && row < ListBox1->Items().Count()
                             ? dynamic_cast<const TShownChange*>(ListBox1->Items().Objects(row))
                             : nullptr;
    if (change == nullptr || change_largest_ <= 0) return 0;
    return static_cast<double>(change->bytes) / static_cast<double>(change_largest_);
  }
  const TResultEntry* entry = EntryAt(row);
  const int64_t largest = shown_field_ == sfDirFile ? largest_.files : largest_.bytes;
  if (entry == nullptr || largest <= 0) return 0;
  const int64_t count = shown_field_ == sfDirFile ? entry->files : entry->bytes;
  return static_cast<double>(count) / static_cast<double>(largest);
}

void TForm1::SizeBars1Click(QObject* /*Sender*/) {
  if (SizeBars1->isChecked()) {
    ListBox1->SetBarShare([this](int row) { return BarShare(row); });
  } else {
    ListBox1->SetBarShare(nullptr);
  }
}

const TResultEntry* TForm1::EntryAt(int row) const {
  if (row < 0 || row >= ListBox1->Items().Count()) return nullptr;
  return dynamic_cast<const TResultEntry*>(ListBox1->Items().Objects(row));
}

const TResultEntry* TForm1::SelectedEntry() const {
  const QModelIndexList selected = ListBox1->selectionModel()->selectedIndexes();
  return selected.isEmpty() ? nullptr : EntryAt(selected.constFirst().row());
}

void TForm1::UpdatePathCommands() {
  const bool directory = SelectedPath().has_value();
  // An opened scan's directories need not exist here; their paths can still be copied.
  OpenFolder1->setEnabled(directory && !opened_scan_);
  CopyPath1->setEnabled(directory);
  UpdateTreeActions();
}

void TForm1::UpdateScanCommands() {
  ExportScan1->setEnabled(kept_tree_ != nullptr && !sizing_);
  LargestFiles1->setEnabled(kept_tree_ != nullptr && !sizing_);
  FileTypes1->setEnabled(kept_tree_ != nullptr && !sizing_);
  CompareWithLastSizing1->setEnabled(kept_tree_ != nullptr && !sizing_ && !opened_scan_ && run_before_.has_value());
}

bool TForm1::RefusedForOpenedScan() {
  if (!opened_scan_) return false;
  MessageDlg(QStringLiteral("The list shows a scan opened from a file: its directories are not read from this "
                            "computer.\r\nPress Start Sizing to size a directory here."),
             TMsgDlgType::mtInformation, Application->Title());
  return true;
}

std::optional<int32_t> TForm1::TypedLevels() const {
  try {
    return StrToInt(Bytes(Levels1->text()));
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

void TForm1::Levels1Change(QObject* /*Sender*/) {
  // During a run the change waits for the run's end; a comparison keeps its
  // lines; a text that is no integer waits for Start Sizing to report it.
  if (sizing_ || comparing_ || kept_tree_ == nullptr) return;
  const std::optional<int32_t> levels = TypedLevels();
  if (levels.has_value() && *levels != kept_settings_.levels) ShowKeptTree(*levels);
}

void TForm1::ShowKeptTree(int32_t levels) {
  TDirectorySizing& sizing = *DirectorySizing1;
  // The component describes the lines it holds: the settings the tree was
  // counted by, the new levels and the chosen sort.
  sizing.SetDirectory(kept_settings_.directory);
  sizing.SetFileSpecs(kept_settings_.fileSpecs);
  sizing.SetFileType(TFileType::FromBits(kept_settings_.fileType));
  sizing.SetCountOptions(kept_settings_.options);
  sizing.SetLevelsToShow(levels);
  sizing.SetSortField(ChosenSortField());
  sizing.SetSortAscending(ChosenAscending());
  sized_ = false;
  sizing.ShowTree(kept_tree_);
  sized_ = true;
  kept_settings_.levels = levels;
  // The run's files are the same at any levels: a new run at these levels
  // shows its share of them.
  if (!opened_scan_ && last_settings_.has_value()) last_settings_->levels = levels;
  ShowResults(sizing);
  ShowListFromTop();
}

std::string TForm1::Dir1Bytes() const {
  return Dir1->text() == dir1_text_ ? dir1_bytes_ : Bytes(Dir1->text());
}

void TForm1::SetDir1(const std::string& path) {
  dir1_bytes_ = path;
  dir1_text_ = PathText(path);
  Dir1->setText(dir1_text_);
}

void TForm1::DrillDown(int row) {
  if (sizing_) return;
  const TResultEntry* entry = EntryAt(row);
  if (entry == nullptr) return;
  SizeInto(entry->path);
}

void TForm1::SizeInto(const std::string& path) {
  if (sizing_ || RefusedForOpenedScan()) return;
  SetDir1(WithoutTrailingSlash(path));
  Button1Click(Button1);
}

void TForm1::SizeParent1Click(QObject* /*Sender*/) {
  if (sizing_ || Dir1->text().isEmpty() || RefusedForOpenedScan()) return;
  std::string path = WithoutTrailingSlash(Dir1Bytes());
  if (path.front() != '/') {
    path = WithoutTrailingSlash(Bytes(QDir::currentPath())) + "/" + path;
    path = WithoutTrailingSlash(path);
  }
  if (path == "/") return;
  const size_t slash = path.rfind('/');
  SetDir1(slash == 0 ? std::string("/") : path.substr(0, slash));
  Button1Click(Button1);
}

void TForm1::SizeWhenShown(const std::string& directory) {
  SetDir1(directory);
  size_when_shown_ = true;
}

void TForm1::OpenFolder1Click(QObject* /*Sender*/) {
  const std::optional<TSelectedPath> selected = SelectedPath();
  if (!selected.has_value() || RefusedForOpenedScan()) return;
  const QString path = PathText(selected->folder);
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
    MessageDlg(QStringLiteral("No file manager could open the folder %1.").arg(path), TMsgDlgType::mtWarning,
               Application->Title());
  }
}

void TForm1::CopyPath1Click(QObject* /*Sender*/) {
  const std::optional<TSelectedPath> selected = SelectedPath();
  if (!selected.has_value()) return;
  QGuiApplication::clipboard()->setText(PathText(selected->path));
}

void TForm1::RunOnThread(std::function<void()> job, std::function<void(std::exception_ptr)> finish) {
  run_ = std::make_unique<SizingRun>(*this);
  status_detail_.clear();
  // The run starts from nothing counted (the engine sets the same); the
  // first progress must not show the last run's totals. It reads the top
  // directory first.
  DirectorySizing1->SetTotDirSizes(0);
  DirectorySizing1->SetTotDirFiles(0);
  run_clock_.start();
  ShowProgress(TSizingThread::TProgress{0, 0, AddBackslash(DirectorySizing1->Directory())});

  bool started = false;
  bool done = false;
  std::exception_ptr failure;
  QEventLoop wait;
  const QMetaObject::Connection finished =
      connect(SizingThread1, &TSizingThread::Finished, this, [&](std::exception_ptr error) {
        run_.reset();
        try {
          finish(error);
        } catch (...) {
          failure = std::current_exception();
        }
        if (error != nullptr) failure = error;
        done = true;
        wait.quit();
      });
  auto start = [this, &started, &job] {
    if (started) return;
    started = true;
    SizingThread1->Start(*DirectorySizing1, job);
  };
  // From the event loop, so that what was asked for before (an Escape, a
  // close) reaches this run.
  QMetaObject::invokeMethod(&wait, start, Qt::QueuedConnection);
  while (!done) {
    wait.exec();
    if (done) break;
    // The loop was left without the run's end (the application is quitting):
    // the run stops here.
    start();
    SizingThread1->Stop();
    SizingThread1->Wait();
  }
  disconnect(finished);
  if (failure != nullptr) std::rethrow_exception(failure);
}

void TForm1::RunLive(const QString& what, const std::string& path, const std::function<void()>& work) {
  // The sizing's totals stay those of its last run: this work is not one.
  const int64_t bytes = DirectorySizing1->TotDirSizes();
  const int64_t files = DirectorySizing1->TotDirFiles();
  live_what_ = what;
  live_path_ = path;
  struct Restore {
    TForm1& form;
    int64_t bytes, files;
    ~Restore() {
      form.live_what_.clear();
      form.DirectorySizing1->SetTotDirSizes(bytes);
      form.DirectorySizing1->SetTotDirFiles(files);
    }
  } restore{*this, bytes, files};
  RunOnThread(work, [](std::exception_ptr) {});
}

void TForm1::StopRun() {
  InterruptSizing();
  // The run ends once the reads under way are done, which a slow disk may
  // take a while over: the window says at once that it stops.
  if (sizing_) StatusText->setText(QStringLiteral("Stopping..."));
}

void TForm1::ShowProgress(const TSizingThread::TProgress& progress) {
  if (!sizing_ || StopSizing) return;
  if (!live_what_.isEmpty()) {
    // Part of the kept tree read again: the totals stay until it is done.
    StatusText->setText(QStringLiteral("Press Escape to stop - %1 %2")
                            .arg(live_what_, QString::fromStdString(Escaped(live_path_, TEscapeForm::Line))));
    return;
  }
  ShowTotals(progress.bytes, progress.files);
  ShowGrowingTree();
  // Escaped as in the lines, so that a name with a line break keeps the bar one line high.
  const std::string directory = Escaped(progress.directory, TEscapeForm::Line);
  // Against the last run of the same settings: the share of its files.
  QString share;
  if (progress_base_ > 0) {
    const int64_t percent = std::min<int64_t>(100, progress.files * 100 / progress_base_);
    share = QStringLiteral(" - %1 %").arg(percent);
  }
  StatusText->setText(QStringLiteral("Press Escape to stop%1 - %2 bytes in %3 files - %4")
                          .arg(share, QString::fromStdString(FormatCount(progress.bytes, 1)),
                               QString::fromStdString(FormatCount(progress.files, 1)),
                               QString::fromStdString(directory)));
}

void TForm1::ShowGrowingTree() {
  TScanTreeSteps steps;
  SizingThread1->TakeTreeSteps(steps);
  if (growing_builder_ == nullptr) return;
  // The open directories show what they hold so far, between replays.
  growing_builder_->TakeBackOpenCounts();
  steps.ReplayOn(*growing_builder_);
  growing_builder_->ShowOpenCounts();
  // Its rows again a few times a second, while the tree is in view.
  if (!TreeShown() || growing_tree_->Empty()) return;
  if (growing_clock_.isValid() && growing_clock_.elapsed() < kGrowingInterval) return;
  growing_clock_.start();
  if (TreeView1->Model().Tree() != growing_tree_) {
    const TRunSettings& s = run_settings_;
    TreeView1->ShowTree(growing_tree_, TCountRules{s.fileSpecs, AttributeMask(TFileType::FromBits(s.fileType)), s.options});
  } else {
    TreeView1->Regrow();
  }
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
  // The list box's place in the client area.
  const QPoint at = ListBox1->mapTo(ClientArea, QPoint(0, 0));
  PopupMenu1->exec(QPoint(Form1->x() + at.x() + 10, Form1->y() + at.y() + 50));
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

void TForm1::CompareWithReport1Click(QObject* /*Sender*/) {
  if (sizing_) return;  // the results are being made
  if (!sized_) {
    MessageDlg(QStringLiteral("Compare with Report compares a saved report with the results of the last "
                              "sizing.\r\nPress Start Sizing first."),
               TMsgDlgType::mtInformation, Application->Title());
    return;
  }
  QFileDialog chooser(this, QStringLiteral("Compare with Report"));
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setNameFilter(QStringLiteral("Reports (*.txt *.tsv *.json);;All files (*)"));
  // Where the last report came from, or where results were last saved.
  const QString start = !last_report_.isEmpty() ? last_report_ : SavetoFileDlg1->FileName;
  if (start.isEmpty()) {
    chooser.setDirectory(QDir::currentPath());
  } else {
    chooser.setDirectory(QFileInfo(start).absolutePath());
    chooser.selectFile(start);
  }
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
  CompareWithReport(chooser.selectedFiles().constFirst());
}

void TForm1::CompareWithReport(const QString& fileName) {
  TSizingReport before;
  try {
    before = ReadReportFile(Bytes(fileName));
  } catch (const EReportError& e) {
    // Its message quotes the report's bytes as they are: shown escaped, as
    // dirsize shows it.
    throw EReportError(Escaped(e.Message(), TEscapeForm::Message));
  }
  last_report_ = fileName;
  const TComparison comparison = ShowComparison(before);
  const QFileInfo file(fileName);
  StatusText->setText(QStringLiteral("Compared with %1 of %2: %3 bytes")
                          .arg(file.fileName(), file.lastModified().toString(QStringLiteral("yyyy-MM-dd")),
                               QString::fromStdString(FormatChange(comparison.newBytes - comparison.oldBytes, 0))));
}

TComparison TForm1::ShowComparison(const TSizingReport& before) {
  const TDirectorySizing& sizing = *DirectorySizing1;
  TSizingReport now =
      ReportOfResults(sizing.ResultList(), before.pathForm, sizing.TotDirSizes(), sizing.TotDirFiles());
  now.knowsOptions = true;
  now.options = ReportOptions(sizing);
  now.complete = sizing.Skipped().Complete();
  now.saturated = sizing.Skipped().saturated;
  now.unread = sizing.Skipped().unreadableDirectories > 0 || sizing.Skipped().unreadableEntries > 0;
  TComparison comparison = Compare(before, now);

  auto changes = std::make_shared<std::vector<TShownChange>>();
  changes->reserve(comparison.lines.size());
  change_largest_ = 0;
  for (const TChangeLine& line : comparison.lines) {
    changes->emplace_back(line.Bytes());
    change_largest_ = std::max(change_largest_, line.Bytes() < 0 ? -line.Bytes() : line.Bytes());
  }
  std::vector<std::string> lines = ComparisonLines(comparison);
  TListBoxItems::TLineObjects objects;
  objects.of.reserve(lines.size());
  for (const TShownChange& change : *changes) objects.of.push_back(&change);
  objects.of.resize(lines.size(), nullptr);  // the summary lines carry none
  objects.owner = std::move(changes);
  ListBox1->Items().Assign(std::move(lines), std::move(objects));
  ShowListFromTop();
  comparing_ = true;
  return comparison;
}

namespace {

// The name filters of the scan dialogs, each with the ending it stands for.
struct TScanFilter {
  const char* filter;
  const char* suffix;
};
constexpr TScanFilter kScanFilters[] = {{"Scan export (*.json)", "json"},
                                        {"Scan export, gzip (*.json.gz)", "json.gz"},
                                        {"Scan export, zstd (*.json.zst)", "json.zst"},
                                        {"All files (*)", ""}};

// Starts `chooser` where the last scan was opened or exported, or in the
// current directory.
void StartAt(QFileDialog& chooser, const QString& last) {
  if (last.isEmpty()) {
    chooser.setDirectory(QDir::currentPath());
  } else {
    chooser.setDirectory(QFileInfo(last).absolutePath());
    chooser.selectFile(QFileInfo(last).fileName());
  }
}

}  // namespace

void TForm1::OpenScan1Click(QObject* /*Sender*/) {
  if (sizing_) return;
  // Levels to Show is read as for Start Sizing, before a file is chosen.
  StrToInt(Bytes(Levels1->text()));
  QFileDialog chooser(this, QStringLiteral("Open Scan"));
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  chooser.setFileMode(QFileDialog::ExistingFile);
  chooser.setNameFilter(QStringLiteral("Scan exports (*.json *.json.gz *.json.zst);;All files (*)"));
  StartAt(chooser, last_scan_file_);
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
  OpenScan(chooser.selectedFiles().constFirst());
}

void TForm1::OpenScan(const QString& fileName) {
  if (sizing_) return;
  const int32_t levels = StrToInt(Bytes(Levels1->text()));
  // Read and counted aside: a file that is no export leaves everything as it was.
  std::shared_ptr<TScanTree> tree = ReadExportFile(Bytes(fileName));
  TCountOptions options;
  options.hiddenDirs = HiddenDirs1->isChecked();
  options.diskUsage = DiskUsage1->isChecked();
  options.linksOnce = LinksOnce1->isChecked();
  // An export tells no devices to stay on: the option has nothing to leave out.
  options.oneFileSystem = false;
  {
    std::string why;
    if (!AgeCutoffsNow(options, why)) {
      MessageDlg(QString::fromStdString(why), TMsgDlgType::mtWarning, Application->Title());
      return;
    }
  }
  const TFileType types = DirectorySizing1->FileType();
  const std::string fileSpecs = Bytes(FileSpecs1->text());
  Recount(*tree, TCountRules{fileSpecs, AttributeMask(types), options});
  const std::string top =
      tree->Origin().directory.empty() ? std::string(tree->DirName(TScanTree::kTop)) : tree->Origin().directory;

  kept_tree_ = std::move(tree);
  stopped_tree_.reset();
  kept_settings_ = TRunSettings{top, fileSpecs, levels, types.Bits(), options};
  opened_scan_ = true;
  comparing_ = false;
  last_scan_file_ = fileName;
  ShowKeptTree(levels);
  FollowKeptTree();
  UpdatePathCommands();
  UpdateScanCommands();
  ShowTotals(DirectorySizing1->TotDirSizes(), DirectorySizing1->TotDirFiles());
  SetDir1(top);
  StatusText->setText(OriginText(*kept_tree_) + OptionsText(options) + TallyText(DirectorySizing1->Skipped()));
  status_detail_ = TallyDetail(DirectorySizing1->Skipped());
}

void TForm1::ExportScan1Click(QObject* /*Sender*/) {
  if (sizing_ || kept_tree_ == nullptr) return;
  QFileDialog chooser(this, QStringLiteral("Export Scan"));
  chooser.setAcceptMode(QFileDialog::AcceptSave);
  chooser.setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const TScanFilter& f : kScanFilters) filters << QString::fromLatin1(f.filter);
  chooser.setNameFilters(filters);
  // A name typed without an ending gets the chosen kind's, which decides
  // the compression.
  chooser.setDefaultSuffix(QString::fromLatin1(kScanFilters[0].suffix));
  connect(&chooser, &QFileDialog::filterSelected, &chooser, [&chooser, filters](const QString& filter) {
    const qsizetype at = filters.indexOf(filter);
    chooser.setDefaultSuffix(at < 0 ? QString() : QString::fromLatin1(kScanFilters[at].suffix));
  });
  StartAt(chooser, last_scan_file_);
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
  ExportScan(chooser.selectedFiles().constFirst());
}

void TForm1::ExportScan(const QString& fileName) {
  if (sizing_ || kept_tree_ == nullptr) return;
  // A failure goes to the error report; the file is left as it was.
  WriteExportFile(*kept_tree_, Bytes(fileName), FOLDWISE_VERSION);
  last_scan_file_ = fileName;
  StatusText->setText(QStringLiteral("Scan exported to %1").arg(fileName));
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (sizing_) {
    StopRun();
    close_pending_ = true;
    event->ignore();
    return;
  }
  // The settings as the window closes, for the next start.
  if (RememberSettings1->isChecked()) WriteWindowSettings(CurrentSettings());
  QMainWindow::closeEvent(event);
}

void TForm1::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) ReloadThousandSeparator();
  if (event->type() == QEvent::PaletteChange) ApplyReadableColours();
  QMainWindow::changeEvent(event);
}

bool TForm1::TreeShown() const { return ViewStack->currentWidget() == TreeView1; }

void TForm1::ViewChoiceClick(QObject* /*Sender*/) {
  QWidget* shown = ShowTree1->isChecked() ? static_cast<QWidget*>(TreeView1) : ListBox1;
  QWidget* before = ViewStack->currentWidget();
  if (before == shown) return;
  const bool focused = before->hasFocus();
  ViewStack->setCurrentWidget(shown);
  // The view now shown takes the selection of the one it replaces.
  if (shown == TreeView1) {
    SelectInTree();
  } else {
    SelectInList();
  }
  if (focused) shown->setFocus(Qt::OtherFocusReason);
  UpdatePathCommands();
}

TCountRules TForm1::KeptRules() const {
  return TCountRules{kept_settings_.fileSpecs, AttributeMask(TFileType::FromBits(kept_settings_.fileType)),
                     kept_settings_.options};
}

void TForm1::FollowKeptTree() {
  TCountRules rules = KeptRules();
  // Without a kept tree, a stopped run's, in the tree and the map only.
  std::shared_ptr<TScanTree> shown = kept_tree_;
  if (shown == nullptr && stopped_tree_ != nullptr) {
    shown = stopped_tree_;
    rules = TCountRules{stopped_settings_.fileSpecs, AttributeMask(TFileType::FromBits(stopped_settings_.fileType)),
                        stopped_settings_.options};
  }
  const bool other = TreeView1->Model().Tree() != shown;
  TreeView1->ShowTree(shown, rules);
  // A new tree in view starts at its top, for the keys to move from.
  if (other && shown != nullptr && TreeShown()) TreeView1->SelectDir(TScanTree::kTop);
  // The map lays out only while it is shown.
  TreemapView1->SetByFiles(ChosenSortField() == sfDirFile);
  TreemapView1->SetTree(shown, rules);
  // An open table follows the tree; a hidden one is filled when shown.
  for (TFileTablesWindow* window : {LargestFilesWindow, FileTypesWindow}) {
    if (window != nullptr && window->isVisible()) window->ShowTree(kept_tree_, rules);
  }
  UpdatePathCommands();
}

bool TForm1::AgeCutoffsNow(TCountOptions& options, std::string& why) const {
  TAgeCutoffs cutoffs;
  if (!AgeCutoffs(older_text_.toStdString(), newer_text_.toStdString(), static_cast<int64_t>(std::time(nullptr)),
                  cutoffs, why)) {
    return false;
  }
  options.olderThan = cutoffs.olderThan;
  options.newerThan = cutoffs.newerThan;
  return true;
}

bool TForm1::SetAgeFilter(const QString& older, const QString& newer, std::string& why) {
  TAgeCutoffs cutoffs;
  const QString o = older.trimmed();
  const QString n = newer.trimmed();
  if (!AgeCutoffs(o.toStdString(), n.toStdString(), static_cast<int64_t>(std::time(nullptr)), cutoffs, why))
    return false;
  older_text_ = o;
  newer_text_ = n;
  OnlyFilesModified1->setChecked(!o.isEmpty() || !n.isEmpty());
  return true;
}

void TForm1::OnlyFilesModified1Click(QObject* /*Sender*/) {
  TAgeFilterDialog dialog(this, older_text_, newer_text_);
  if (dialog.exec() == QDialog::Accepted) {
    std::string why;
    SetAgeFilter(dialog.OlderEdit->text(), dialog.NewerEdit->text(), why);
  }
  // The check shows the filter, whatever the click made of it.
  OnlyFilesModified1->setChecked(!older_text_.isEmpty() || !newer_text_.isEmpty());
}

void TForm1::SetExclusions(std::vector<std::string> patterns, bool caches) {
  exclude_ = std::move(patterns);
  exclude_caches_ = caches;
  Exclude1->setChecked(!exclude_.empty() || exclude_caches_);
}

void TForm1::Exclude1Click(QObject* /*Sender*/) {
  TExcludeDialog dialog(this, exclude_, exclude_caches_);
  if (dialog.exec() == QDialog::Accepted) SetExclusions(dialog.Patterns(), dialog.Caches());
  // The check shows the exclusions, whatever the click made of it.
  Exclude1->setChecked(!exclude_.empty() || exclude_caches_);
}

void TForm1::ShowFileTable(TFileTablesWindow*& window, int kind) {
  if (window == nullptr) {
    window = new TFileTablesWindow(static_cast<TFileTablesWindow::TKind>(kind), this);
    // A type chosen in its table is marked in the map, when the map is shown.
    connect(window, &TFileTablesWindow::TypeChosen, this, [this](const std::string& type) {
      if (Map1->isChecked()) TreemapView1->SetHighlightType(type);
    });
  }
  window->ShowTree(kept_tree_, KeptRules());
  window->show();
  window->raise();
  window->activateWindow();
}

void TForm1::LargestFiles1Click(QObject* /*Sender*/) {
  ShowFileTable(LargestFilesWindow, static_cast<int>(TFileTablesWindow::TKind::LargestFiles));
}

void TForm1::FileTypes1Click(QObject* /*Sender*/) {
  ShowFileTable(FileTypesWindow, static_cast<int>(TFileTablesWindow::TKind::FileTypes));
}

int TForm1::LineOfPath(const std::string& path) const {
  for (int row = 0; row < ListBox1->Items().Count(); ++row) {
    const TResultEntry* entry = EntryAt(row);
    if (entry != nullptr && entry->path == path) return row;
  }
  return -1;
}

void TForm1::ShareSelection() {
  if (sharing_selection_) return;
  if (TreeShown()) {
    SelectInList();
  } else {
    SelectInTree();
  }
  SelectInMap();
}

void TForm1::SelectInMap() {
  const TScanTreeModel& model = TreeView1->Model();
  if (model.Tree() == nullptr || model.Tree() != TreemapView1->Tree()) return;
  if (TreeShown()) {
    const TScanTreeModel::TItem item = TreeView1->SelectedItem();
    if (item.valid) TreemapView1->SelectItem(item.dir, item.isDir ? TScanTree::kNone : item.file);
  } else if (const TResultEntry* entry = SelectedEntry(); entry != nullptr) {
    if (const TScanTree::Index dir = model.DirOfPath(entry->path); dir != TScanTree::kNone) {
      TreemapView1->SelectDir(dir);
    }
  }
}

void TForm1::SelectFromMap(TScanTree::Index dir, TScanTree::Index file) {
  const std::shared_ptr<const TScanTree>& tree = TreemapView1->Tree();
  if (tree == nullptr || tree != TreeView1->Model().Tree()) return;
  sharing_selection_ = true;
  // The tree: the file's own row, or the directory's.
  TScanTreeModel& model = TreeView1->Model();
  if (TreeView1->SelectDir(dir) && file != TScanTree::kNone) {
    const QModelIndex parent = model.IndexOfDir(dir);
    for (int row = 0; row < model.rowCount(parent); ++row) {
      const QModelIndex child = model.index(row, 0, parent);
      const TScanTreeModel::TItem item = model.ItemAt(child);
      if (!item.isDir && item.file == file) {
        TreeView1->setCurrentIndex(child);
        TreeView1->scrollTo(child);
        break;
      }
    }
  }
  // The list: the line of the directory or of the nearest one above it.
  int line = -1;
  for (TScanTree::Index at = dir; at != TScanTree::kNone && line < 0; at = tree->DirAt(at).parent) {
    line = LineOfPath(tree->DirPath(at));
  }
  if (line >= 0) {
    const QModelIndex index = ListBox1->Items().index(line);
    ListBox1->setCurrentIndex(index);
    ListBox1->scrollTo(index);
  } else {
    ListBox1->clearSelection();
  }
  sharing_selection_ = false;
  UpdatePathCommands();
}

void TForm1::MapPopup(QPoint globalPos) {
  map_popup_ = true;
  UpdatePathCommands();
  PopupMenu1->exec(globalPos);
  map_popup_ = false;
  UpdatePathCommands();
}

void TForm1::Map1Click(QObject* /*Sender*/) {
  const bool show = Map1->isChecked();
  if (show == TreemapView1->isVisible()) return;
  const bool focused = TreemapView1->hasFocus();
  TreemapView1->setVisible(show);
  if (show && ResultsSplitter->sizes().value(1) <= 0) {
    // The first time: the map gets a little more than half of the area.
    const int height = ResultsSplitter->height();
    ResultsSplitter->setSizes({height * 9 / 20, height - height * 9 / 20});
  }
  if (show) {
    SelectInMap();
  } else if (focused) {
    ViewStack->currentWidget()->setFocus(Qt::OtherFocusReason);
  }
}

void TForm1::SelectInTree() {
  sharing_selection_ = true;
  const TResultEntry* entry = SelectedEntry();
  const TScanTree::Index dir = entry != nullptr ? TreeView1->Model().DirOfPath(entry->path) : TScanTree::kNone;
  if (dir == TScanTree::kNone || !TreeView1->SelectDir(dir)) TreeView1->clearSelection();
  sharing_selection_ = false;
}

void TForm1::SelectInList() {
  sharing_selection_ = true;
  const TScanTreeModel::TItem item = TreeView1->SelectedItem();
  const int row = item.valid ? LineOfPath(TreeView1->Model().Tree()->DirPath(item.dir)) : -1;
  if (row >= 0) {
    const QModelIndex line = ListBox1->Items().index(row);
    ListBox1->setCurrentIndex(line);
    ListBox1->scrollTo(line);
  } else {
    ListBox1->clearSelection();
  }
  sharing_selection_ = false;
}

std::optional<TForm1::TSelectedPath> TForm1::SelectedPath() const {
  if (map_popup_) {
    const TTreemapView::TItem item = TreemapView1->CurrentItem();
    const std::shared_ptr<const TScanTree>& tree = TreemapView1->Tree();
    if (!item.valid || tree == nullptr) return std::nullopt;
    const std::string folder = WithoutTrailingSlash(tree->DirPath(item.dir));
    if (item.kind != TTreemapKind::File) return TSelectedPath{folder, folder};
    std::string name;
    tree->ForEachFile(item.dir, [&](TScanTree::Index index, const TScanTree::File& f) {
      if (index == item.file) name = f.name;
    });
    return TSelectedPath{tree->DirPath(item.dir) + name, folder};
  }
  if (TreeShown()) {
    const TScanTreeModel& model = TreeView1->Model();
    const QModelIndex index = TreeView1->SelectedIndex();
    const TScanTreeModel::TItem item = model.ItemAt(index);
    if (!item.valid) return std::nullopt;
    return TSelectedPath{WithoutTrailingSlash(model.PathOf(index)),
                         WithoutTrailingSlash(model.Tree()->DirPath(item.dir))};
  }
  const TResultEntry* entry = SelectedEntry();
  if (entry == nullptr) return std::nullopt;
  const std::string path = WithoutTrailingSlash(entry->path);
  return TSelectedPath{path, path};
}

void TForm1::RememberSettings1Click(QObject* /*Sender*/) {
  if (!RememberSettings1->isChecked()) {
    ForgetWindowSettings();
    return;
  }
  if (!WriteWindowSettings(CurrentSettings())) {
    ForgetWindowSettings();
    const QSignalBlocker quiet(RememberSettings1);
    RememberSettings1->setChecked(false);
    MessageDlg(QStringLiteral("The settings could not be stored in %1.").arg(WindowSettingsFile()),
               TMsgDlgType::mtWarning, Application->Title());
  }
}

TWindowSettings TForm1::CurrentSettings() const {
  TWindowSettings s;
  s.directory = Dir1Bytes();
  s.fileSpecs = FileSpecs1->text();
  s.levels = Levels1->text();
  s.sortField = ChosenSortField();
  s.ascending = ChosenAscending();
  s.options.hiddenDirs = HiddenDirs1->isChecked();
  s.options.diskUsage = DiskUsage1->isChecked();
  s.options.linksOnce = LinksOnce1->isChecked();
  s.options.oneFileSystem = OneFileSystem1->isChecked();
  s.olderThan = older_text_;
  s.newerThan = newer_text_;
  s.options.exclude = exclude_;
  s.options.excludeCaches = exclude_caches_;
  s.tree = TreeShown();
  s.map = Map1->isChecked();
  s.treeSortColumn = TreeView1->header()->sortIndicatorSection();
  s.treeSortOrder = TreeView1->header()->sortIndicatorOrder();
  s.splitter = ResultsSplitter->saveState();
  s.geometry = saveGeometry();
  return s;
}

void TForm1::ApplySettings(const TWindowSettings& s) {
  if (!s.directory.empty()) SetDir1(s.directory);
  FileSpecs1->setText(s.fileSpecs);
  Levels1->setText(s.levels);
  QRadioButton* const fields[] = {SortSizeRB, SortFileRB, SortNameRB};
  fields[s.sortField]->setChecked(true);
  (s.ascending ? SortAscendRB : SortDescendRB)->setChecked(true);
  HiddenDirs1->setChecked(s.options.hiddenDirs);
  DiskUsage1->setChecked(s.options.diskUsage);
  LinksOnce1->setChecked(s.options.linksOnce);
  OneFileSystem1->setChecked(s.options.oneFileSystem);
  {
    // Texts the filter cannot take (a file edited by hand) leave none.
    std::string why;
    if (!SetAgeFilter(s.olderThan, s.newerThan, why)) SetAgeFilter(QString(), QString(), why);
  }
  SetExclusions(s.options.exclude, s.options.excludeCaches);
  (s.tree ? ShowTree1 : ShowLines1)->setChecked(true);
  Map1->setChecked(s.map);
  if (s.treeSortColumn >= 0 && s.treeSortColumn < TScanTreeModel::ColumnCount) {
    TreeView1->sortByColumn(s.treeSortColumn,
                            s.treeSortOrder == Qt::AscendingOrder ? Qt::AscendingOrder : Qt::DescendingOrder);
  }
  if (!s.splitter.isEmpty()) ResultsSplitter->restoreState(s.splitter);
  if (!s.geometry.isEmpty()) geometry_restored_ = restoreGeometry(s.geometry);
}

}  // namespace foldwise
