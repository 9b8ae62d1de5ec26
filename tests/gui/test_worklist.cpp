// The list as a place to work in: size bars, drill-down and back, re-sort
// without a new scan, the path commands of the popup, the start from the
// command line, the keyboard, the totals in full and readable colours.
#include <QClipboard>
#include <QDesktopServices>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Aboutme.h"
#include "Application.h"
#include "Contrast.h"
#include "FixtureTree.h"
#include "Mainunit.h"
#include "Exceptions.h"
#include "ResultLine.h"
#include "Startup.h"
#include "ThousandSeparator.h"

using namespace foldwise;
using foldwise::test::DirLine;
using foldwise::test::kSeparatorText;
using foldwise::test::SummaryText;
using foldwise::test::TempTree;

namespace {

void StartSizing(const QString& dir, const QString& levels = "1") {
  Form1->Dir1->setText(dir);
  Form1->Levels1->setText(levels);
  Form1->Button1->click();
}

void Choose(TSortField field, bool ascending) {
  QRadioButton* fields[] = {Form1->SortSizeRB, Form1->SortFileRB, Form1->SortNameRB};
  fields[field]->setChecked(true);
  (ascending ? Form1->SortAscendRB : Form1->SortDescendRB)->setChecked(true);
}

int RowOf(const std::string& line) {
  const auto& lines = Form1->ListBox1->Items().Lines();
  const auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

void Select(int row) {
  TListBox* list = Form1->ListBox1;
  list->setCurrentIndex(list->model()->index(row, 0));
}

void MakeActive() {
  Form1->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(Form1));
}

// Stands in for the desktop's file manager.
class Opener : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened << url; }
};

}  // namespace

class TestWorkList : public QObject {
  Q_OBJECT

  TempTree tree_;
  QString data_;
  std::string d_;

 private slots:
  // As `foldwise DIR` starts: the directory is sized once the window shows.
  void initTestCase() {
    SetThousandSeparator(',');
    foldwise::test::MakeDataTree(tree_);
    data_ = QString::fromStdString(tree_.Path("Data"));
    d_ = tree_.Path("Data") + "/";
    Application->SetTitle(QString::fromLatin1(kApplicationTitle));
    Application->CreateForm(Form1);
    Application->CreateForm(AboutBox);
    Form1->SizeWhenShown(data_.toStdString());
    QCOMPARE(Form1->ListBox1->Items().Count(), 0);
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
  }

  void commandLineDirectoryIsSizedOnShow() {
    QTRY_COMPARE(Form1->ListBox1->Items().Count(), 5);
    QCOMPARE(Form1->Dir1->text(), data_);
    QCOMPARE(Form1->TotSizeLabel->text(), QString("31,400"));
  }

  // Root 0 bytes of its own, Big 200, Half 100, Empty 0: the largest line's
  // bar is the list's width, another half, none for 0 or for the separator
  // and the summary; the text stays the same with bars on and off.
  void barLengths() {
    TempTree tree;
    tree.MakeFile("Big/a", 200);
    tree.MakeFile("Half/b", 100);
    tree.MakeDir("Empty");
    Choose(sfDirSize, false);
    StartSizing(QString::fromStdString(tree.Root()));
    const std::string r = tree.Root() + "/";
    const std::vector<std::string> lines = {DirLine(200, 1, r + "Big/"), DirLine(100, 1, r + "Half/"),
                                            DirLine(0, 0, r), DirLine(0, 0, r + "Empty/"), kSeparatorText,
                                            SummaryText(300, 2)};
    TListBox* list = Form1->ListBox1;
    QCOMPARE(foldwise::test::Sorted(list->Items().Lines()), foldwise::test::Sorted(lines));
    QCOMPARE(RowOf(lines[0]), 0);
    QCOMPARE(RowOf(lines[1]), 1);
    const int width = list->viewport()->width();
    QCOMPARE(list->BarWidth(RowOf(lines[0])), width);
    QCOMPARE(list->BarWidth(RowOf(lines[1])), (width + 1) / 2);
    for (int row : {RowOf(lines[2]), RowOf(lines[3]), 4, 5}) QCOMPARE(list->BarWidth(row), 0);
    QCOMPARE(list->model()->index(0, 0).data().toString(), QString::fromStdString(lines[0]));
    QCOMPARE(list->Items().Text(), Form1->DirectorySizing1->ResultList().Text());

    // Painted behind the text: the bar's colour at its end, the base beyond.
    list->viewport()->repaint();
    const QImage shot = list->viewport()->grab().toImage();
    const QRect big = list->visualRect(list->model()->index(0, 0));
    const QRect half = list->visualRect(list->model()->index(1, 0));
    QCOMPARE(shot.pixel(width - 3, big.top() + 1), list->BarColour().rgb());
    QCOMPARE(shot.pixel(width - 3, half.top() + 1), list->palette().color(QPalette::Base).rgb());
    // Bars by file count when the lines are sorted on it.
    Choose(sfDirFile, false);
    QCOMPARE(list->BarWidth(RowOf(lines[1])), width);

    Form1->SizeBars1->trigger();
    QVERIFY(!Form1->SizeBars1->isChecked());
    for (int row = 0; row < list->Items().Count(); ++row) QCOMPARE(list->BarWidth(row), 0);
    Form1->SizeBars1->trigger();
    QVERIFY(list->BarWidth(0) > 0);
  }

  // Re-sorting a finished run gives the order of a fresh run with the new
  // sort, ties included (empty directories, equal counts, the own-files and
  // subtree lines of one path).
  void resortEqualsAFreshRun_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("ascending");
    for (int field : {sfDirSize, sfDirFile, sfDirName}) {
      for (bool ascending : {true, false}) {
        QTest::addRow("%s %s", field == sfDirSize ? "size" : field == sfDirFile ? "files" : "name",
                      ascending ? "ascending" : "descending")
            << field << ascending;
      }
    }
  }

  void resortEqualsAFreshRun() {
    QFETCH(int, field);
    QFETCH(bool, ascending);
    static TempTree ties;
    static bool made = false;
    if (!made) {
      for (const char* dir : {"e1", "e2", "e3", "zz", "Mm", "b/e4", "b/e5", "b/c/e6", "q/e7"}) ties.MakeDir(dir);
      for (const char* file : {"a1/x", "a2/x", "a3/x", "b/y", "b/c/z", "q/w", "zz/v", "Mm/u"}) ties.MakeFile(file, 10);
      ties.MakeFile("a2/big", 1000);
      made = true;
    }
    const QString root = QString::fromStdString(ties.Root());
    Choose(static_cast<TSortField>((field + 1) % 3), !ascending);
    StartSizing(root, "2");
    const std::vector<std::string> before = Form1->ListBox1->Items().Lines();
    Choose(static_cast<TSortField>(field), ascending);
    const std::vector<std::string> resorted = Form1->ListBox1->Items().Lines();
    QVERIFY(resorted != before);
    QCOMPARE(Form1->DirectorySizing1->ResultList().Count(), int(before.size()));  // no new run meanwhile
    StartSizing(root, "2");
    QCOMPARE(resorted, Form1->ListBox1->Items().Lines());
    QCOMPARE(resorted.back(), Form1->DirectorySizing1->ResultString());
  }

  // A long list (thousands of lines, the entries in many blocks): every directory line carries
  // its own entry, and a re-sort still equals a fresh run.
  void longListKeepsEveryEntry() {
    TempTree tree;
    for (int i = 0; i < 4200; ++i) tree.MakeDir("d" + std::to_string(i % 997) + "_" + std::to_string(i));
    tree.MakeFile("d5_5/f", 5);
    const QString root = QString::fromStdString(tree.Root());
    Choose(sfDirSize, true);
    StartSizing(root);
    const TListBoxItems& items = Form1->ListBox1->Items();
    QCOMPARE(items.Count(), 4203);
    for (int row = 0; row < items.Count() - 2; ++row) {
      const TResultEntry* entry = Form1->EntryAt(row);
      QVERIFY(entry != nullptr);
      if (DirectoryLine(entry->bytes, entry->files, entry->path) != items.Strings(row)) QFAIL(items.Strings(row).c_str());
    }
    QVERIFY(Form1->EntryAt(items.Count() - 1) == nullptr);
    Choose(sfDirName, false);
    const std::vector<std::string> resorted = items.Lines();
    StartSizing(root);
    QVERIFY(resorted == items.Lines());
  }

  // Enter on a line sizes its directory; Backspace, then Alt+Up, the parent;
  // the separator and the summary do nothing, nor Alt+Up at the root.
  void drillDownAndBack() {
    MakeActive();
    Choose(sfDirName, true);
    StartSizing(data_);
    const std::vector<std::string> dataLines = Form1->ListBox1->Items().Lines();
    TListBox* list = Form1->ListBox1;
    list->setFocus();
    Select(RowOf(DirLine(1100, 3, d_ + "Docs/")));
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(Form1->Dir1->text(), data_ + "/Docs");
    QCOMPARE(list->Items().Lines(), (std::vector<std::string>{DirLine(1000, 1, d_ + "Docs/"),
                                                             DirLine(100, 2, d_ + "Docs/Old/"), kSeparatorText,
                                                             SummaryText(1100, 3)}));
    QCOMPARE(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_Backspace);
    QCOMPARE(Form1->Dir1->text(), data_);
    QCOMPARE(list->Items().Lines(), dataLines);

    for (int row : {3, 4}) {  // separator, summary
      Select(row);
      QTest::keyClick(list, Qt::Key_Return);
      emit list->doubleClicked(list->model()->index(row, 0));
      QCOMPARE(Form1->Dir1->text(), data_);
    }
    emit list->doubleClicked(list->model()->index(RowOf(DirLine(30000, 3, d_ + "Pics/")), 0));
    QCOMPARE(Form1->Dir1->text(), data_ + "/Pics");
    QTest::keyClick(Form1->Dir1, Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(Form1->Dir1->text(), data_);
    QCOMPARE(list->Items().Lines(), dataLines);

    Form1->Dir1->setText("/");
    QTest::keyClick(Form1->Dir1, Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(Form1->Dir1->text(), QString("/"));
    QCOMPARE(list->Items().Lines(), dataLines);
  }

  void popupPathCommands() {
    Choose(sfDirName, true);
    StartSizing(data_);
    TListBox* list = Form1->ListBox1;
    list->clearSelection();
    list->setCurrentIndex({});
    Form1->PopupMenu1->aboutToShow();
    QVERIFY(!Form1->OpenFolder1->isEnabled() && !Form1->CopyPath1->isEnabled());
    QVERIFY(Form1->CopytoClipboard1->isEnabled() && Form1->SavetoFile1->isEnabled());
    Select(3);  // the separator
    QVERIFY(!Form1->OpenFolder1->isEnabled() && !Form1->CopyPath1->isEnabled());
    Select(RowOf(DirLine(30000, 3, d_ + "Pics/")));
    QVERIFY(Form1->OpenFolder1->isEnabled() && Form1->CopyPath1->isEnabled());

    Form1->CopyPath1->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), data_ + "/Pics");
    Opener opener;
    QDesktopServices::setUrlHandler("file", &opener, "Open");
    Form1->OpenFolder1->trigger();
    QDesktopServices::unsetUrlHandler("file");
    QCOMPARE(opener.opened, QList<QUrl>{QUrl::fromLocalFile(data_ + "/Pics")});
  }

  // Return in each edit starts the sizing; the focus is back there after.
  void returnInEachEdit_data() {
    QTest::addColumn<QString>("edit");
    QTest::newRow("directory") << "Dir1";
    QTest::newRow("file specs") << "FileSpecs1";
    QTest::newRow("levels") << "Levels1";
  }

  void returnInEachEdit() {
    QFETCH(QString, edit);
    MakeActive();
    Form1->Dir1->setText(data_);
    Form1->Levels1->setText("1");
    Form1->ListBox1->Items().Clear();
    auto* target = Form1->findChild<QLineEdit*>(edit);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    QCOMPARE(Form1->ListBox1->Items().Count(), 5);
    QCOMPARE(QApplication::focusWidget(), target);
  }

  // Space on Start Sizing: the button has the focus again after the run.
  void focusAfterAKeyboardRun() {
    MakeActive();
    Form1->Dir1->setText(data_);
    Form1->ListBox1->Items().Clear();
    Form1->Button1->setFocus();
    QTest::keyClick(Form1->Button1, Qt::Key_Space);
    QCOMPARE(Form1->ListBox1->Items().Count(), 5);
    QCOMPARE(QApplication::focusWidget(), Form1->Button1);
  }

  // A second run of the same settings shows the share of the last run's files.
  void progressAgainstTheLastRun() {
    StartSizing(data_);
    QString progress;
    QTimer::singleShot(0, Form1, [&progress] { progress = Form1->StatusText->text(); });
    StartSizing(data_);
    QVERIFY2(progress.startsWith("Press Escape to stop - ") && progress.contains(" % - "), qPrintable(progress));
    QTimer::singleShot(0, Form1, [&progress] { progress = Form1->StatusText->text(); });
    StartSizing(data_ + "/Docs");
    QVERIFY2(!progress.contains(" % - "), qPrintable(progress));
    // Nor does a smaller tree start from the last run's totals.
    QVERIFY2(progress.startsWith("Press Escape to stop - ") && !progress.contains("31,400"), qPrintable(progress));
  }

  // A run ended by an error (too few descriptors beyond the window's
  // reserve) leaves no progress in the status bar, but the error, escaped.
  void failedRunSaysSo() {
    const std::string chain = tree_.Path("chain\nend");
    QVERIFY(test::MakeChain(chain, "d", 40));
    try {
      throw Exception("warm-up");  // the checkers' first needs, with descriptors to spare
    } catch (const Exception&) {
    }
    Form1->Dir1->setText(QString::fromStdString(chain));
    Form1->Levels1->setText("0");
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
    const int lowest = fcntl(0, F_DUPFD_CLOEXEC, 0);
    QVERIFY(lowest >= 0);
    close(lowest);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest) + 16 + 1;  // one beyond the reserve
    QString error;
    QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
    try {
      Form1->Button1Click(Form1->Button1);
    } catch (const Exception& e) {
      error = QString::fromStdString(e.Message());
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    QVERIFY2(error.startsWith("Too few file descriptors to go on: "), qPrintable(error));
    const QString status = Form1->StatusText->text();
    QVERIFY2(status.startsWith("Sizing failed: Too few file descriptors to go on: cannot open "), qPrintable(status));
    QVERIFY2(status.contains("chain\\nend/") && !status.contains('\n'), qPrintable(status));
    QVERIFY(Form1->Button1->isEnabled() && !Form1->Sizing());
    // The next run is reported as usual.
    StartSizing(data_);
    QVERIFY(Form1->StatusText->text().startsWith("Sized in "));
  }

  // The largest counts show in full and stay within the left panel.
  void totalsInFull() {
    constexpr int64_t largest = std::numeric_limits<int64_t>::max();
    Form1->ShowTotals(largest, largest);
    const int panelRight = Form1->GetDirBtn1->geometry().right() + 11;
    for (QLabel* label : {Form1->TotSizeLabel, Form1->TotFilesLabel}) {
      QCOMPARE(label->text(), QString("9,223,372,036,854,775,807"));
      QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
      QVERIFY(label->geometry().right() < panelRight);
    }
    Form1->ShowTotals(31400, 8);
    QCOMPARE(Form1->TotSizeLabel->width(), 153);
    QCOMPARE(Form1->TotFilesLabel->width(), 161);
  }

  // The design's blue on a light window; on a dark one a blue of at least
  // 4.5 : 1; the bars stay readable under the list's text in both.
  void readableColours() {
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    for (const bool isLight : {true, false}) {
      QApplication::setPalette(isLight ? light : dark);
      QCoreApplication::processEvents();
      for (QLabel* label : {Form1->TotSizeLabel, Form1->TotFilesLabel}) {
        const QColor ground = label->autoFillBackground() ? label->palette().color(QPalette::Window)
                                                          : Form1->palette().color(QPalette::Window);
        const QColor blue = label->palette().color(QPalette::WindowText);
        QVERIFY2(ContrastRatio(blue, ground) >= 4.5, qPrintable(blue.name() + " on " + ground.name()));
        if (isLight) QCOMPARE(blue, QColor(Qt::blue));
      }
      for (QWidget* control : std::initializer_list<QWidget*>{Form1->Dir1, Form1->FileSpecs1, Form1->Levels1,
                                                             Form1->ListBox1}) {
        QCOMPARE(control->palette().color(QPalette::Text), QColor(Qt::black));
        QVERIFY(ContrastRatio(control->palette().color(QPalette::Base), Qt::black) >= 4.5);
        if (isLight) QCOMPARE(control->palette().color(QPalette::Base), light.color(QPalette::Base));
      }
      TListBox* list = Form1->ListBox1;
      QVERIFY(ContrastRatio(list->BarColour(), list->palette().color(QPalette::Text)) >= 4.5);
      QVERIFY(list->BarColour() != list->palette().color(QPalette::Base));
    }
    QApplication::setPalette(light);
  }
};

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TestWorkList test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_worklist.moc"
