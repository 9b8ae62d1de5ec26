// Move to Trash and Refresh in the window: the confirmation names the item
// and what it holds, No is its default; after Yes the item is in the trash
// (a temporary XDG_DATA_HOME) and the totals, lines, tree and map are those
// of a new sizing; Refresh (F5) of a directory changed below gives a new
// sizing's results, and Escape stops it with the old ones kept; what is
// refused says why and changes nothing.
#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Application.h"
#include "DirectorySizing.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "Mainunit.h"
#include "ScanTreeView.h"
#include "TreemapView.h"

using namespace foldwise;
using foldwise::test::CloseNextMessageBox;
using foldwise::test::SeenBox;
using foldwise::test::TempTree;
using foldwise::test::WhenModal;

namespace {

std::vector<std::string> Lines() { return Form1->ListBox1->Items().Lines(); }

// What a new sizing of `dir` at levels 1 shows, sorted by size.
std::vector<std::string> NewSizing(const std::string& dir) {
  TDirectorySizing sizing;
  sizing.SetDirectory(dir);
  sizing.SetLevelsToShow(1);
  sizing.SetSortField(sfDirSize);
  sizing.SetSortAscending(Form1->SortAscendRB->isChecked());
  sizing.SetStartSizing(true);
  return test::ListLines(sizing.ResultList());
}

struct Shown {
  std::vector<std::string> lines;
  QString totalBytes, totalFiles;
  bool operator==(const Shown&) const = default;
};
Shown Now() { return {Lines(), Form1->TotSizeLabel->text(), Form1->TotFilesLabel->text()}; }

// Answers the next confirmation with `button` once seen; its text and
// default button are kept.
struct Confirmation {
  bool seen = false;
  QString text;
  bool noIsDefault = false;
};
void Answer(Confirmation& seen, QMessageBox::StandardButton button) {
  WhenModal([&seen, button](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) return;
    seen.seen = true;
    seen.text = box->text();
    seen.noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
    if (button == QMessageBox::NoButton) {
      QTest::keyClick(box, Qt::Key_Return);  // the default
    } else {
      box->button(button)->click();
    }
  });
}

}  // namespace

class TestTreeActions : public QObject {
  Q_OBJECT

  TempTree disk_;
  std::string data_;
  std::string trash_;

  TScanTreeModel& Model() { return Form1->TreeView1->Model(); }
  void Size() {
    Form1->Dir1->setText(QString::fromStdString(data_));
    Form1->Levels1->setText("1");
    Form1->Button1->click();
  }
  void SelectInTree(const std::string& relative) {
    Form1->ShowTree1->setChecked(true);
    const TScanTree::Index dir = Model().DirOfPath(data_ + "/" + relative);
    QVERIFY(dir != TScanTree::kNone);
    QVERIFY(Form1->TreeView1->SelectDir(dir));
    Form1->TreeView1->setFocus();
  }
  // The views all show the window's kept tree, and the lines are a new sizing's.
  void ExpectNewSizing() {
    const auto joined = [](const std::vector<std::string>& lines) {
      QString text;
      for (const std::string& line : lines) text += QString::fromStdString(line) + "\n";
      return text;
    };
    QCOMPARE(joined(Lines()), joined(NewSizing(data_)));
    QCOMPARE(Model().Tree(), std::shared_ptr<const TScanTree>(Form1->KeptTree()));
    QCOMPARE(Form1->TreemapView1->Tree(), std::shared_ptr<const TScanTree>(Form1->KeptTree()));
  }

 private slots:
  void initTestCase() {
    disk_.MakeDir("share");
    trash_ = disk_.Path("share/Trash");
    setenv("XDG_DATA_HOME", disk_.Path("share").c_str(), 1);
    QVERIFY(foldwise::test::ShowMainWindow());
    foldwise::test::MakeDataTree(disk_);
    data_ = disk_.Path("Data");
  }

  // A directory from the tree's popup: named with its bytes and files, No
  // by default; No changes nothing, Yes trashes it and the results follow.
  void trashADirectory() {
    Size();
    const Shown before = Now();
    SelectInTree("Docs");
    Confirmation no;
    Answer(no, QMessageBox::NoButton);
    Form1->MoveToTrash1->trigger();
    QVERIFY(no.seen);
    QCOMPARE(no.text, QString::fromStdString("Move " + data_ + "/Docs to the trash? 1,100 bytes in 3 files."));
    QVERIFY(no.noIsDefault);
    QVERIFY(Now() == before);
    QVERIFY(std::filesystem::exists(data_ + "/Docs"));

    Confirmation yes;
    Answer(yes, QMessageBox::Yes);
    Form1->MoveToTrash1->trigger();
    QVERIFY(yes.seen);
    QVERIFY(!std::filesystem::exists(data_ + "/Docs"));
    QVERIFY(std::filesystem::exists(trash_ + "/files/Docs/Old/d.txt"));
    QVERIFY(std::filesystem::exists(trash_ + "/info/Docs.trashinfo"));
    ExpectNewSizing();
    QCOMPARE(Form1->TotSizeLabel->text(), QString("30,300"));
    QVERIFY(Form1->StatusText->text().startsWith(QString::fromStdString("Moved " + data_ + "/Docs to the trash")));
  }

  // A file by the Delete key in the tree.
  void trashAFileByTheDeleteKey() {
    Size();
    SelectInTree("Pics");
    const QModelIndex pics = Form1->TreeView1->SelectedIndex();
    Form1->TreeView1->expand(pics);
    QModelIndex file;
    for (int r = 0; r < Model().rowCount(pics); ++r)
      if (Model().index(r, 0, pics).data().toString() == "p2.jpg") file = Model().index(r, 0, pics);
    QVERIFY(file.isValid());
    Form1->TreeView1->setCurrentIndex(file);
    Confirmation yes;
    Answer(yes, QMessageBox::Yes);
    QVERIFY(Form1->MoveToTrash1->isEnabled());
    QApplication::setActiveWindow(Form1);
    Form1->TreeView1->setFocus();
    QTRY_VERIFY(Form1->TreeView1->hasFocus());
    QTest::keyClick(Form1->TreeView1, Qt::Key_Delete);
    QVERIFY(yes.seen);
    QCOMPARE(yes.text, QString::fromStdString("Move " + data_ + "/Pics/p2.jpg to the trash? 10,000 bytes in 1 file."));
    QVERIFY(!std::filesystem::exists(data_ + "/Pics/p2.jpg"));
    ExpectNewSizing();
    // Delete in an edit deletes text, not files.
    Form1->Dir1->setFocus();
    Form1->Dir1->setCursorPosition(0);
    QTest::keyClick(Form1->Dir1, Qt::Key_Delete);
    QVERIFY(Form1->Dir1->text() != QString::fromStdString(data_));
  }

  // A file from the map, by Delete there.
  void trashAFileFromTheMap() {
    Size();
    Form1->Map1->setChecked(true);
    QTRY_VERIFY(Form1->TreemapView1->Layout() != nullptr && !Form1->TreemapView1->LayoutPending());
    const std::shared_ptr<TScanTree> tree = Form1->KeptTree();
    const TScanTree::Index pics = Model().DirOfPath(data_ + "/Pics/");
    TScanTree::Index p3 = TScanTree::kNone;
    tree->ForEachFile(pics, [&](TScanTree::Index i, const TScanTree::File& f) {
      if (f.name == "p3.jpg") p3 = i;
    });
    Form1->TreemapView1->SelectItem(pics, p3);
    QCOMPARE(Form1->TreemapView1->CurrentItem().file, p3);
    QApplication::setActiveWindow(Form1);
    Form1->TreemapView1->setFocus();
    QTRY_VERIFY(Form1->TreemapView1->hasFocus());
    Confirmation yes;
    Answer(yes, QMessageBox::Yes);
    QTest::keyClick(Form1->TreemapView1, Qt::Key_Delete);
    QVERIFY(yes.seen);
    QCOMPARE(yes.text, QString::fromStdString("Move " + data_ + "/Pics/p3.jpg to the trash? 10,000 bytes in 1 file."));
    QVERIFY(!std::filesystem::exists(data_ + "/Pics/p3.jpg"));
    ExpectNewSizing();
    Form1->Map1->setChecked(false);
  }

  // The sized directory itself is refused, saying why.
  void theTopIsRefused() {
    Size();
    const Shown before = Now();
    SelectInTree("");
    Form1->TreeView1->SelectDir(TScanTree::kTop);
    SeenBox box;
    CloseNextMessageBox(box);
    Form1->MoveToTrash1->trigger();
    QVERIFY(box.seen);
    QVERIFY(box.text.contains("is the directory sized"));
    QVERIFY(Now() == before);
    QVERIFY(std::filesystem::exists(data_));
  }

  // A failure: no trash can be made (a file where it would be): one
  // message, nothing changed.
  void aFailureChangesNothing() {
    Size();
    const Shown before = Now();
    std::filesystem::rename(trash_, trash_ + ".kept");
    std::ofstream(trash_) << "not a folder";
    SelectInTree("Pics");
    Confirmation yes;
    Answer(yes, QMessageBox::Yes);
    SeenBox box;
    QTimer::singleShot(0, [&] { CloseNextMessageBox(box); });
    Form1->MoveToTrash1->trigger();
    QVERIFY(box.seen);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY(box.text.startsWith(QString::fromStdString("Cannot move " + data_ + "/Pics to the trash: ")));
    QVERIFY(Now() == before);
    QVERIFY(std::filesystem::exists(data_ + "/Pics/p1.jpg"));
    std::filesystem::remove(trash_);
    std::filesystem::rename(trash_ + ".kept", trash_);
  }

  // Refresh (F5) of a directory changed below, from its line.
  void refreshFollowsChangesBelow() {
    disk_.MakeFile("Data/Pics/More/new.jpg", 777);
    disk_.MakeFile("Data/Pics/p9.jpg", 900);
    std::filesystem::remove(data_ + "/Pics/p1.jpg");
    Form1->ShowLines1->setChecked(true);
    const std::vector<std::string> lines = Lines();
    int row = -1;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(data_ + "/Pics/") != std::string::npos) row = static_cast<int>(i);
    QVERIFY(row >= 0);
    Form1->ListBox1->setCurrentIndex(Form1->ListBox1->Items().index(row));
    QApplication::setActiveWindow(Form1);
    Form1->ListBox1->setFocus();
    QTRY_VERIFY(Form1->ListBox1->hasFocus());
    QTest::keyClick(Form1->ListBox1, Qt::Key_F5);
    ExpectNewSizing();
    QVERIFY(Form1->StatusText->text().startsWith(QString::fromStdString("Refreshed " + data_ + "/Pics/")));
  }

  // Escape during a refresh: it stops, and the results are those before.
  void escapeStopsARefresh() {
    disk_.MakeFile("Data/Pics/p10.jpg", 1000);
    const Shown before = Now();
    QTimer::singleShot(0, [] { QTest::keyClick(Form1->ListBox1, Qt::Key_Escape); });
    Form1->Refresh1->trigger();
    QVERIFY(Now() == before);
    QVERIFY(Form1->StatusText->text().contains("stopped"));
  }

  // An opened scan is refused too.
  void anOpenedScanIsRefused() {
    Size();
    const QString file = QString::fromStdString(disk_.Path("scan.json"));
    Form1->ExportScan(file);
    Form1->OpenScan(file);
    const Shown before = Now();
    SelectInTree("Pics");
    for (QAction* action : {Form1->MoveToTrash1, Form1->Refresh1}) {
      SeenBox box;
      CloseNextMessageBox(box);
      action->trigger();
      QVERIFY(box.seen);
      QVERIFY(box.text.contains("opened from a file"));
      QVERIFY(Now() == before);
    }
    QVERIFY(std::filesystem::exists(data_ + "/Pics"));
  }
};

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TestTreeActions test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_tree_actions.moc"
