// What a user meets on screen around a run: a long path scrolls into view,
// the status bar's tooltip holds its whole text and what could not be
// read, a directory that is not there is said to be so, "~" is the home
// directory, and the keys: Shift+F10 for the popup, Escape and Ctrl+W in
// the help window.
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTest>

#include "Application.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "HelpViewer.h"
#include "Mainunit.h"
#include "ScanTreeView.h"

using namespace foldwise;
using foldwise::test::TempTree;
using foldwise::test::WhenShown;

namespace {

void StartSizing(const QString& dir, const QString& levels = "1") {
  Form1->Dir1->setText(dir);
  Form1->Levels1->setText(levels);
  Form1->Button1->click();
}

}  // namespace

class TestWindowDetails : public QObject {
  Q_OBJECT

  TempTree tree_;

 private slots:
  void initTestCase() { QVERIFY(foldwise::test::ShowMainWindow()); }

  // Scrolled fully to the right, the list shows the end of its longest
  // line; short lines keep the design's 1,000 pixels.
  void longPathScrollsIntoView() {
    tree_.MakeFile("short/f", 1);
    StartSizing(QString::fromStdString(tree_.Path("short")));
    QCOMPARE(Form1->ListBox1->HorizontalExtent(), 1000);

    const std::string name(140, 'n');
    tree_.MakeFile("long/" + name + "/f", 1);
    StartSizing(QString::fromStdString(tree_.Path("long")));
    const TListBox& list = *Form1->ListBox1;
    int longest = 0;
    for (int row = 0; row < list.Items().Count(); ++row) {
      longest = std::max(longest, list.fontMetrics().horizontalAdvance(
                                      list.Items().index(row).data().toString()));
    }
    QVERIFY(longest > 1000);
    QVERIFY(list.HorizontalExtent() >= longest);
    QTRY_VERIFY(list.horizontalScrollBar()->maximum() + list.viewport()->width() >= longest);
  }

  // A directory that is not there gives its line of zeros, and the status
  // bar says it does not exist; the tooltip holds the whole text and the
  // directory with why it could not be read.
  void missingDirectoryIsSaidToBeSo() {
    const std::string missing = tree_.Path("no such");
    StartSizing(QString::fromStdString(missing), "0");
    QCOMPARE(Form1->TotFilesLabel->text(), QString("0"));
    QCOMPARE(Form1->ListBox1->Items().Count(), 3);
    const QString status = Form1->StatusText->text();
    QVERIFY2(status.contains(QString::fromStdString(" - " + missing + " does not exist - ")), qPrintable(status));
    const QString tip = Form1->StatusTip();
    QVERIFY2(tip.startsWith(status), qPrintable(tip + " / " + status));
    QVERIFY2(tip.endsWith(QString::fromStdString("Could not be read:\n" + missing + "/: No such file or directory")),
             qPrintable(tip));
    // A run that read everything has the text alone.
    StartSizing(QString::fromStdString(tree_.Path("short")));
    QCOMPARE(Form1->StatusTip(), Form1->StatusText->text());
  }

  // "~" and "~/..." in the directory box are the home directory.
  void tildeIsTheHomeDirectory_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sized");
    QTest::addColumn<QString>("files");
    QTest::newRow("home") << "~" << "" << "2";
    QTest::newRow("below it") << "~/sub" << "/sub" << "1";
    QTest::newRow("a name beginning with ~ is a name") << "~sub" << "~sub" << "0";
  }

  void tildeIsTheHomeDirectory() {
    QFETCH(QString, typed);
    QFETCH(QString, sized);
    QFETCH(QString, files);
    TempTree home;
    home.MakeFile("top", 1);
    home.MakeFile("sub/f", 1);
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.Root()));
    StartSizing(typed);
    qputenv("HOME", saved);
    const QString expected = sized.startsWith('~') ? sized : QString::fromStdString(home.Root()) + sized;
    QCOMPARE(Form1->Dir1->text(), expected);
    QCOMPARE(Form1->TotFilesLabel->text(), files);
  }

  // Shift+F10 in the list or the tree opens the popup, as the Menu key.
  void shiftF10OpensThePopup() {
    StartSizing(QString::fromStdString(tree_.Path("short")));
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(Form1->ListBox1),
                                    static_cast<QAbstractItemView*>(Form1->TreeView1)}) {
      (view == Form1->ListBox1 ? Form1->ShowLines1 : Form1->ShowTree1)->setChecked(true);
      view->setFocus();
      view->setCurrentIndex(view->model()->index(0, 0));
      QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
      QTRY_VERIFY(QApplication::activePopupWidget() == Form1->PopupMenu1);
      // Within the view, whatever the width of the line.
      QVERIFY(view->viewport()->rect().contains(view->viewport()->mapFromGlobal(Form1->PopupMenu1->pos())));
      Form1->PopupMenu1->close();
    }
    Form1->ShowLines1->setChecked(true);
  }

  // The help window closes with Escape and with Ctrl+W.
  void helpClosesFromTheKeyboard_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("Ctrl+W") << int(Qt::Key_W) << int(Qt::ControlModifier);
  }

  void helpClosesFromTheKeyboard() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Application->SetHelpFile(QStringLiteral(FOLDWISE_HELP_FILE));
    QVERIFY(Application->HelpJump("Start_of_Help"));
    THelpViewer* viewer = THelpViewer::Instance();
    QVERIFY(viewer != nullptr && viewer->isVisible());
    viewer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(viewer));
    QTest::keyClick(viewer->Browser(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(!viewer->isVisible());
  }
};

int main(int argc, char** argv) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  TApplication application(argc, argv);
  TestWindowDetails test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_window_details.moc"
