// The Options menu: each check item changes the next sizing, and the status
// bar names the options that sizing used.
#include <QRegularExpression>
#include <QTest>

#include "Application.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "Mainunit.h"

using namespace foldwise;
using foldwise::test::TempTree;

class TestOptionsMenu : public QObject {
  Q_OBJECT

  TempTree tree_;

  void Size() {
    Form1->Dir1->setText(QString::fromStdString(tree_.Path("T")));
    Form1->Levels1->setText("0");
    Form1->Button1->click();
  }
  int64_t Bytes() const { return Form1->DirectorySizing1->TotDirSizes(); }
  int64_t Files() const { return Form1->DirectorySizing1->TotDirFiles(); }
  QString Status() const { return Form1->StatusText->text(); }

 private slots:
  void initTestCase() {
    QVERIFY(foldwise::test::ShowMainWindow());
    foldwise::test::MakeOptionsTree(tree_);
  }

  void eachItemChangesTheNextRun() {
    Size();
    const int64_t plainBytes = Bytes();
    QCOMPARE(Files(), int64_t{6});
    QVERIFY2(QRegularExpression("^Sized in [0-9]+\\.[0-9]{2} s$").match(Status()).hasMatch(), qPrintable(Status()));

    // Hidden directories: .cache's x, h3 and deep/y.
    Form1->HiddenDirs1->trigger();
    Size();
    QCOMPARE(Files(), int64_t{9});
    QCOMPARE(Bytes(), plainBytes + 2000 + 300 + 40);
    QVERIFY2(Status().endsWith(" s - with hidden directories"), qPrintable(Status()));
    Form1->HiddenDirs1->trigger();

    // Hard links once: T/sub/h2 is a further name of T/h1.
    Form1->LinksOnce1->trigger();
    Size();
    QCOMPARE(Files(), int64_t{5});
    QCOMPARE(Bytes(), plainBytes - 300);
    QVERIFY2(Status().endsWith(" s - with hard links once"), qPrintable(Status()));
    Form1->LinksOnce1->trigger();

    // Disk usage: the sparse file of 1 GiB holds a block or so.
    Form1->DiskUsage1->trigger();
    Size();
    QCOMPARE(Files(), int64_t{6});
    QVERIFY(Bytes() < plainBytes - (int64_t{1} << 29));
    QVERIFY2(Status().endsWith(" s - with disk usage"), qPrintable(Status()));

    // The items combine, and are named in the menu's order.
    Form1->OneFileSystem1->trigger();
    Form1->HiddenDirs1->trigger();
    Size();
    QVERIFY(Form1->DirectorySizing1->OneFileSystem());
    QCOMPARE(Files(), int64_t{9});
    QVERIFY2(Status().endsWith(" s - with hidden directories, disk usage, one file system"), qPrintable(Status()));

    // All off again: today's status bar.
    for (QAction* item : Form1->Options1->actions()) item->setChecked(false);
    Size();
    QCOMPARE(Bytes(), plainBytes);
    QVERIFY2(QRegularExpression("^Sized in [0-9]+\\.[0-9]{2} s$").match(Status()).hasMatch(), qPrintable(Status()));
  }

};

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TestOptionsMenu test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_options_menu.moc"
