// File > Compare with Report...: the list shows what changed since a saved
// report until the next Start Sizing; Copy gives that text; it needs a
// finished sizing; a file that is no report changes nothing.
#include <QAbstractItemView>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>

#include <filesystem>

#include "Application.h"
#include "FileWrite.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "Mainunit.h"

using namespace foldwise;
using foldwise::test::CloseNextMessageBox;
using foldwise::test::SeenBox;
using foldwise::test::TempTree;
using foldwise::test::WhenShown;

class TestCompareReport : public QObject {
  Q_OBJECT

  TempTree tree_;

  void Size() {
    Form1->Dir1->setText(QString::fromStdString(tree_.Path("Data")));
    Form1->Levels1->setText("2");
    Form1->Button1->click();
  }
  std::vector<std::string> Lines() const { return Form1->ListBox1->Items().Lines(); }

 private slots:
  void initTestCase() {
    QVERIFY(foldwise::test::ShowMainWindow());
    foldwise::test::MakeDataTree(tree_);
  }

  void needsAFinishedSizingFirst() {
    SeenBox seen;
    CloseNextMessageBox(seen);
    Form1->CompareWithReport1->trigger();
    QVERIFY(seen.seen);
    QCOMPARE(seen.icon, QMessageBox::Information);
    QVERIFY2(seen.text.contains("Press Start Sizing first."), qPrintable(seen.text));
    QCOMPARE(Form1->ListBox1->Items().Count(), 0);
  }

  void showsTheChangesUntilTheNextSizing() {
    Size();
    const std::string saved = tree_.Path("week50.txt");
    WriteWholeFile(saved, Form1->ListBox1->Items().Text());  // as Save to File writes it
    tree_.MakeFile("Data/Pics/p4.jpg", 5000);
    std::filesystem::remove_all(tree_.Path("Data/Docs/Old"));
    tree_.MakeFile("Data/New/n.txt", 7);
    Size();
    const std::vector<std::string> results = Lines();

    // Through the menu and the file dialog, as a user would.
    WhenShown(
        [] {
          auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
          return dialog != nullptr && QApplication::activeWindow() == dialog ? dialog : nullptr;
        },
        [saved](QWidget* w) {
          auto* dialog = static_cast<QFileDialog*>(w);
          QCOMPARE(dialog->windowTitle(), QString("Compare with Report"));
          for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) view->clearSelection();
          dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(saved));
          static_cast<QDialog*>(dialog)->accept();  // what its Open button does
        });
    Form1->CompareWithReport1->trigger();

    const std::string data = tree_.Path("Data");
    const std::vector<std::string> comparison = {
        "       +5,000 Bytes in        +1 Files  -  " + data + "/Pics/",
        "           +7 Bytes in        +1 Files  -  " + data + "/New/ (new)",
        "         -100 Bytes in        -2 Files  -  " + data + "/Docs/Old/ (gone)",
        foldwise::test::kSeparatorText,
        "       31,400 Bytes in         8 Files  -  before",
        "       36,307 Bytes in         8 Files  -  now",
        "       +4,907 Bytes in         0 Files  -  change: 1 new, 1 gone, 1 changed, 2 unchanged"};
    QCOMPARE(Lines(), comparison);
    QVERIFY(Form1->Comparing());
    const QString date = QFileInfo(QString::fromStdString(saved)).lastModified().toString("yyyy-MM-dd");
    QCOMPARE(Form1->StatusText->text(), "Compared with week50.txt of " + date + ": +4,907 bytes");
    // The totals stay those of the sizing.
    QCOMPARE(Form1->TotSizeLabel->text(), QString("36,307"));

    // Bars: growth in the bars' colour, shrinkage in another, none for the
    // summary; a sort choice leaves the comparison's order.
    Form1->SizeBars1->setChecked(true);
    TListBox& list = *Form1->ListBox1;
    QCOMPARE(list.BarWidth(0), list.viewport()->width());  // +5,000, the largest change
    QVERIFY(!list.BarShrinks(0));
    QVERIFY(list.BarWidth(2) > 0);  // -100
    QVERIFY(list.BarShrinks(2));
    QVERIFY(list.ShrinkColour() != list.BarColour());
    QCOMPARE(list.BarWidth(4), 0);
    Form1->SortNameRB->click();
    QCOMPARE(Lines(), comparison);
    Form1->SizeBars1->setChecked(false);
    Form1->SortSizeRB->click();

    Form1->CopytoClipboard1->trigger();
    std::string text;
    for (const std::string& line : comparison) text += line + "\r\n";
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(text));

    // A second comparison is with the same sizing; then Start Sizing gives
    // result lines again.
    Form1->CompareWithReport(QString::fromStdString(saved));
    QCOMPARE(Lines(), comparison);
    Size();
    QCOMPARE(Lines(), results);
    QVERIFY(!Form1->Comparing());
  }

  void aFileThatIsNoReportChangesNothing() {
    Size();
    const std::vector<std::string> results = Lines();
    const QString status = Form1->StatusText->text();
    const std::string bad = tree_.Path("notes.txt");
    WriteWholeFile(bad, "shopping list\r\n");
    SeenBox seen;
    CloseNextMessageBox(seen);
    Application->Perform([&] { Form1->CompareWithReport(QString::fromStdString(bad)); });
    QVERIFY(seen.seen);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.text, QString::fromStdString(bad + " is not a sizing report: line 1: not a result line: "
                                                     "\"shopping list\"."));
    QCOMPARE(Lines(), results);
    QCOMPARE(Form1->StatusText->text(), status);
    QVERIFY(!Form1->Comparing());

    // A line whose path holds a control byte, which the lines never show
    // raw: refused, and the box shows the byte escaped, once.
    WriteWholeFile(bad, "          100 Bytes in         2 Files  -  /a\x1b[2J\\/\n");
    SeenBox hostile;
    CloseNextMessageBox(hostile);
    Application->Perform([&] { Form1->CompareWithReport(QString::fromStdString(bad)); });
    QVERIFY(hostile.seen);
    QCOMPARE(hostile.text, QString::fromStdString(bad + " is not a sizing report: line 1: the path "
                                                        "\"/a\\x1b[2J\\\\/\" holds the control character 0x1B, "
                                                        "which the lines show escaped."));
    QCOMPARE(Lines(), results);
  }
};

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TestCompareReport test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_compare_report.moc"
