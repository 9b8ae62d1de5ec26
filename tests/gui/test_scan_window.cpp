// The window's kept tree: a change of Levels to Show after a finished
// sizing gives the lines of a new sizing at once, without reading the disk;
// File > Export Scan... and File > Open Scan... write and read that tree; a
// file that is no export, or an export that cannot be written, changes
// nothing; the commands that read an opened scan's directories are refused.
#include <QComboBox>
#include <QFileInfo>
#include <QFileDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "Application.h"
#include "FileWrite.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "Mainunit.h"
#include "StrToInt.h"

using namespace foldwise;
using foldwise::test::CloseNextMessageBox;
using foldwise::test::SeenBox;
using foldwise::test::TempTree;
using foldwise::test::WhenShown;

namespace {

std::vector<std::string> Lines() { return Form1->ListBox1->Items().Lines(); }

void Size(const std::string& dir, const QString& levels) {
  Form1->Dir1->setText(QString::fromStdString(dir));
  Form1->Levels1->setText(levels);
  Form1->Button1->click();
}

void Choose(TSortField field, bool ascending) {
  QRadioButton* fields[] = {Form1->SortSizeRB, Form1->SortFileRB, Form1->SortNameRB};
  fields[field]->setChecked(true);
  (ascending ? Form1->SortAscendRB : Form1->SortDescendRB)->setChecked(true);
}

// Answers the next file dialog as a user would once it is the active
// window: picks the name filter `filter` (when not negative) from the
// keyboard, types `path` and confirms.
void AnswerFileDialog(const QString& path, int filter = -1) {
  WhenShown(
      [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        return dialog != nullptr && QApplication::activeWindow() == dialog ? dialog : nullptr;
      },
      [path, filter](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        if (filter >= 0) {
          auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
          while (types->currentIndex() < filter) QTest::keyClick(types, Qt::Key_Down);
        }
        for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) view->clearSelection();
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
        static_cast<QDialog*>(dialog)->accept();  // what its Save or Open button does
      });
}

// What the window shows of its results.
struct Shown {
  std::vector<std::string> lines;
  QString totalBytes, totalFiles, status, dir;
  bool operator==(const Shown&) const = default;
};
Shown Now() {
  return {Lines(), Form1->TotSizeLabel->text(), Form1->TotFilesLabel->text(), Form1->StatusText->text(),
          Form1->Dir1->text()};
}

}  // namespace

class TestScanWindow : public QObject {
  Q_OBJECT

  TempTree tree_;
  std::string data_;

  // Where a message box opened by `act` shows its text; empty when none.
  QString BoxFrom(const std::function<void()>& act) {
    SeenBox seen;
    CloseNextMessageBox(seen);
    Application->Perform(act);
    return seen.seen ? seen.text : QString();
  }

 private slots:
  void initTestCase() {
    QVERIFY(foldwise::test::ShowMainWindow());
    foldwise::test::MakeDataTree(tree_);
    tree_.MakeFile("Data/Docs/Old/Older/g.txt", 7);  // a level below Old, so that 2 and 3 differ
    data_ = tree_.Path("Data");
  }

  void levelsChangeGivesTheLinesOfANewSizing_data() {
    QTest::addColumn<QString>("levels");
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("ascending");
    QTest::newRow("0") << "0" << int(sfDirSize) << true;
    QTest::newRow("2 by files") << "2" << int(sfDirFile) << false;
    QTest::newRow("3 by name") << "3" << int(sfDirName) << true;
    QTest::newRow("negative") << "-1" << int(sfDirSize) << false;
    QTest::newRow("hexadecimal, spaces before") << "  $2" << int(sfDirName) << false;
  }

  // The lines for the new levels, in the chosen sort, equal those of a new
  // sizing, and they come from the kept tree: a file added since is not in
  // them. The totals and the status bar stay.
  void levelsChangeGivesTheLinesOfANewSizing() {
    QFETCH(QString, levels);
    QFETCH(int, field);
    QFETCH(bool, ascending);
    Choose(TSortField(field), ascending);
    Size(data_, levels);
    const std::vector<std::string> fresh = Lines();

    Size(data_, "1");
    const Shown before = Now();
    tree_.MakeFile("Data/Pics/late.jpg", 5);
    Form1->Levels1->setText(levels);
    std::filesystem::remove(tree_.Path("Data/Pics/late.jpg"));
    QCOMPARE(Lines(), fresh);
    QCOMPARE(Form1->TotSizeLabel->text(), before.totalBytes);
    QCOMPARE(Form1->StatusText->text(), before.status);
    QCOMPARE(Form1->DirectorySizing1->LevelsToShow(), StrToInt(levels.toStdString()));
    // Back at 1: the first lines again. The sort is the one chosen since
    // the sizing, not the sizing's.
    Form1->Levels1->setText("1");
    QCOMPARE(Lines(), before.lines);
    Choose(sfDirName, true);
    Size(data_, "1");
    const std::vector<std::string> byName = Lines();
    Choose(sfDirSize, false);
    Size(data_, "1");
    Choose(sfDirName, true);
    Form1->Levels1->setText(levels);
    Form1->Levels1->setText("1");
    QCOMPARE(Lines(), byName);
  }

  // A text that is no integer changes nothing; neither does a change during
  // a comparison. One typed while a sizing runs applies to its lines at its
  // end. A sizing at the new levels shows its share of the last run's files.
  void levelsChangeOnlyForAnInteger() {
    Choose(sfDirSize, true);
    Size(data_, "2");
    const std::vector<std::string> two = Lines();
    Size(data_, "1");
    const Shown one = Now();
    for (const char* text : {"", "abc", "2 ", "1.5", "-"}) {
      Form1->Levels1->setText(text);
      QCOMPARE(Now(), one);
    }
    const std::string report = tree_.Path("one.txt");
    WriteWholeFile(report, Form1->ListBox1->Items().Text());
    Form1->CompareWithReport(QString::fromStdString(report));
    const std::vector<std::string> comparison = Lines();
    Form1->Levels1->setText("0");
    QCOMPARE(Lines(), comparison);

    QString progress;
    bool openDuringTheRun = true;
    QTimer::singleShot(0, Form1, [&openDuringTheRun] {
      openDuringTheRun = Form1->OpenScan1->isEnabled() || Form1->ExportScan1->isEnabled();
      Form1->Levels1->setText("2");
    });
    Size(data_, "1");
    QVERIFY(!openDuringTheRun);
    QCOMPARE(Form1->Levels1->text(), QString("2"));
    QCOMPARE(Lines(), two);
    QTimer::singleShot(0, Form1, [&progress] { progress = Form1->StatusText->text(); });
    Form1->Button1->click();
    QVERIFY2(progress.contains(" % - "), qPrintable(progress));
    QCOMPARE(Lines(), two);
  }

  void levelsChangeNeedsAFinishedSizing() {
    Size(data_, "1");
    QTimer::singleShot(0, Form1, [] { InterruptSizing(); });
    Size(data_, "1");
    QVERIFY(Form1->KeptTree() == nullptr);
    QVERIFY(!Form1->ExportScan1->isEnabled());
    const Shown stopped = Now();
    Form1->Levels1->setText("2");
    QCOMPARE(Now(), stopped);
  }

  void exportThenOpen_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "scan.json" << -1 << "scan.json";
    QTest::newRow("gzip by its name") << "scan.json.gz" << -1 << "scan.json.gz";
    QTest::newRow("zstd by the filter") << "scan" << 2 << "scan.json.zst";
  }

  // Through the menu and the dialogs: an exported sizing opened again shows
  // the same lines and totals, Dir1 its directory, the status bar where it
  // came from; its levels change as a sizing's; Start Sizing returns to
  // sizings.
  void exportThenOpen() {
    QFETCH(QString, typed);
    QFETCH(int, filter);
    QFETCH(QString, written);
    Choose(sfDirSize, false);
    Size(data_, "0");
    const std::vector<std::string> levelZero = Lines();
    Size(data_, "2");
    const Shown sized = Now();
    QVERIFY(Form1->ExportScan1->isEnabled());
    const QString dir = QString::fromStdString(tree_.Path(""));
    AnswerFileDialog(dir + typed, filter);
    Form1->ExportScan1->trigger();
    QVERIFY(QFileInfo::exists(dir + written));
    QCOMPARE(Form1->StatusText->text(), "Scan exported to " + dir + written);

    Size(tree_.Path("Data/Pics"), "2");
    AnswerFileDialog(dir + written);
    Form1->OpenScan1->trigger();
    QVERIFY(Form1->ShowingOpenedScan());
    QCOMPARE(Lines(), sized.lines);
    QCOMPARE(Form1->TotSizeLabel->text(), sized.totalBytes);
    QCOMPARE(Form1->TotFilesLabel->text(), sized.totalFiles);
    QCOMPARE(Form1->Dir1->text(), QString::fromStdString(data_));
    const QRegularExpression origin("^Scan of " + QRegularExpression::escape(QString::fromStdString(data_)) +
                                    " made by \\S+ " FOLDWISE_VERSION_TEXT " on \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$");
    QVERIFY2(origin.match(Form1->StatusText->text()).hasMatch(), qPrintable(Form1->StatusText->text()));
    QVERIFY(Form1->ExportScan1->isEnabled());
    Form1->Levels1->setText("0");
    QCOMPARE(Lines(), levelZero);

    Size(data_, "2");
    QVERIFY(!Form1->ShowingOpenedScan());
    QVERIFY(Form1->StatusText->text().startsWith("Sized in "));
    QCOMPARE(Lines(), sized.lines);
  }

  void openedScanIsCountedByTheWindowsOptions_data() {
    QTest::addColumn<QList<QAction*>>("options");
    QTest::newRow("none") << QList<QAction*>{};
    QTest::newRow("hidden directories") << QList<QAction*>{Form1->HiddenDirs1};
    QTest::newRow("hidden directories, links once") << QList<QAction*>{Form1->HiddenDirs1, Form1->LinksOnce1};
    QTest::newRow("disk usage, links once") << QList<QAction*>{Form1->DiskUsage1, Form1->LinksOnce1};
    QTest::newRow("all") << QList<QAction*>{Form1->HiddenDirs1, Form1->DiskUsage1, Form1->LinksOnce1};
  }

  // An export of everything, opened with some of the Options menu's items
  // checked, shows what a sizing with them shows.
  void openedScanIsCountedByTheWindowsOptions() {
    QFETCH(QList<QAction*>, options);
    if (!QFileInfo::exists(QString::fromStdString(tree_.Path("T")))) foldwise::test::MakeOptionsTree(tree_);
    const std::string everything = tree_.Path("everything.json");
    Form1->HiddenDirs1->setChecked(true);
    Size(tree_.Path("T"), "1");
    Form1->ExportScan(QString::fromStdString(everything));
    Form1->HiddenDirs1->setChecked(false);

    for (QAction* option : options) option->setChecked(true);
    Size(tree_.Path("T"), "1");
    const Shown sized = Now();
    Form1->OpenScan(QString::fromStdString(everything));
    for (QAction* option : Form1->Options1->actions()) option->setChecked(false);
    QCOMPARE(Lines(), sized.lines);
    QCOMPARE(Form1->TotSizeLabel->text(), sized.totalBytes);
    // The status bar names the options as a sizing's does.
    const QString named = sized.status.mid(sized.status.indexOf(" s") + 2);
    QVERIFY2(Form1->StatusText->text().endsWith(named), qPrintable(Form1->StatusText->text() + " | " + named));
  }

  void badFilesChangeNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // none: not made
    QTest::addColumn<QString>("says");  // how the box begins, %1 the file
    const QString notAnExport = "%1 is not a scan export: line 1, column ";
    QTest::newRow("a text") << "notes.txt" << QByteArray("shopping list\n") << notAnExport;
    QTest::newRow("cut short") << "cut.json" << QByteArray("[1,2,{\"progname\":\"x\"},[{\"name\":\"/a\"},")
                               << notAnExport;
    QTest::newRow("missing") << "no-such.json" << QByteArray() << "cannot read %1: No such file or directory.";
    QTest::newRow("a directory") << "Data" << QByteArray() << "cannot read %1: Is a directory.";
  }

  // A file that is no export: its one line in a box; the list, totals,
  // status bar, Dir1 and kept tree stay.
  void badFilesChangeNothing() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, says);
    const std::string path = tree_.Path(name.toStdString());
    if (!content.isEmpty()) WriteWholeFile(path, content.toStdString());
    Size(data_, "1");
    const Shown before = Now();
    const auto kept = Form1->KeptTree();
    const QString box = BoxFrom([&] { Form1->OpenScan(QString::fromStdString(path)); });
    QVERIFY2(box.startsWith(says.arg(QString::fromStdString(path))) && !box.contains('\n'), qPrintable(box));
    QCOMPARE(Now(), before);
    QCOMPARE(Form1->KeptTree(), kept);
    QVERIFY(!Form1->ShowingOpenedScan());
    QVERIFY(Form1->ExportScan1->isEnabled());
  }

  // An export that cannot be written: a box, and nothing else changes.
  void failedExportChangesNothing() {
    Size(data_, "1");
    const Shown before = Now();
    for (const std::string& path : {tree_.Path("no-such-dir/scan.json"), tree_.Path("Data")}) {
      const QString box = BoxFrom([&] { Form1->ExportScan(QString::fromStdString(path)); });
      QVERIFY2(!box.isEmpty(), path.c_str());
      QCOMPARE(Now(), before);
    }
    QVERIFY(std::filesystem::is_directory(tree_.Path("Data")));
    QVERIFY(!std::filesystem::exists(tree_.Path("no-such-dir")));
  }

  // While an opened scan is shown, nothing reads its directories from the
  // disk: Open Folder is off, drilling in and backing out say why.
  void fileCommandsRefusedForAnOpenedScan() {
    Size(data_, "1");
    const QString scan = QString::fromStdString(tree_.Path("refused.json"));
    Form1->ExportScan(scan);
    Form1->OpenScan(scan);
    const Shown opened = Now();
    Form1->ListBox1->setCurrentIndex(Form1->ListBox1->model()->index(0, 0));
    QVERIFY(!Form1->OpenFolder1->isEnabled());
    QVERIFY(Form1->CopyPath1->isEnabled());
    for (const auto& act : std::initializer_list<std::function<void()>>{
             [] { Form1->DrillDown(0); }, [] { Form1->SizeParent1->trigger(); }}) {
      const QString box = BoxFrom(act);
      QVERIFY2(box.contains("opened from a file") && box.contains("Start Sizing"), qPrintable(box));
      QCOMPARE(Now(), opened);
      QVERIFY(Form1->ShowingOpenedScan());
    }
    Size(data_, "1");
    Form1->ListBox1->setCurrentIndex(Form1->ListBox1->model()->index(0, 0));
    QVERIFY(Form1->OpenFolder1->isEnabled());
  }
};

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TestScanWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_scan_window.moc"
