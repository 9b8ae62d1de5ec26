// View > Largest Files and View > File Types: off until there is a kept
// tree; each shows its table of the kept tree counted by the run's rules
// (.bashrc, a hidden file, is not counted by the normal type),
// sortable by a header without changing the text Copy and Save give,
// which is dirsize's; an open table follows the next run.

#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

#include <string>
#include <vector>

#include "Application.h"
#include "FileTablesWindow.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "Mainunit.h"

using namespace foldwise;
using foldwise::test::DirLine;
using foldwise::test::kSeparatorText;
using foldwise::test::SummaryText;
using foldwise::test::TempTree;

namespace {

void Size(const std::string& dir, const QString& specs) {
  Form1->Dir1->setText(QString::fromStdString(dir));
  Form1->FileSpecs1->setText(specs);
  Form1->Levels1->setText(QStringLiteral("1"));
  Form1->Button1->click();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string FileLine(const std::string& bytes, const std::string& path) {
  return std::string(13 - bytes.size(), ' ') + bytes + " Bytes  -  " + path;
}

QString Cell(const TFileTablesWindow* window, int row, int column) {
  const QTableWidgetItem* item = window->Table->item(row, column);
  return item == nullptr ? QString() : item->text();
}

constexpr int64_t kArchiveTime = 1700000000;

}  // namespace

class TestFileTablesWindow : public QObject {
  Q_OBJECT

  TempTree tree_;
  std::string top_;

 private slots:
  void initTestCase() {
    QVERIFY(foldwise::test::ShowMainWindow());
    for (const auto& [name, size] : std::vector<std::pair<std::string, int64_t>>{{"top/archive.tar.gz", 5000},
                                                                                 {"top/.bashrc", 300},
                                                                                 {"top/README", 300},
                                                                                 {"top/a.", 40},
                                                                                 {"top/sub/x.TXT", 2000},
                                                                                 {"top/sub/y.txt", 2000},
                                                                                 {"top/sub/z.gz", 10}}) {
      tree_.MakeFile(name, size);
    }
    tree_.SetModified("top/archive.tar.gz", kArchiveTime);
    top_ = tree_.Path("top");
  }

  // Nothing to tabulate before a run.
  void offWithoutKeptTree() {
    QVERIFY(Form1->KeptTree() == nullptr);
    QVERIFY(!Form1->LargestFiles1->isEnabled());
    QVERIFY(!Form1->FileTypes1->isEnabled());
  }

  // Each table's text is dirsize's for the run's file specifications, and
  // an open table follows the next run.
  void tablesOfEachRun_data() {
    QTest::addColumn<QString>("specs");
    QTest::addColumn<std::vector<std::string>>("largest");
    QTest::addColumn<std::vector<std::string>>("types");
    const std::string t = tree_.Path("top") + "/";
    QTest::newRow("all") << QStringLiteral("*.*")
                         << std::vector<std::string>{FileLine("5,000", t + "archive.tar.gz"),
                                                     FileLine("2,000", t + "sub/x.TXT"),
                                                     FileLine("2,000", t + "sub/y.txt"),
                                                     FileLine("300", t + "README"),
                                                     FileLine("40", t + "a."), FileLine("10", t + "sub/z.gz")}
                         << std::vector<std::string>{DirLine(5010, 2, "gz"), DirLine(4000, 2, "txt"),
                                                     DirLine(340, 2, "(none)"), kSeparatorText,
                                                     SummaryText(9350, 6)};
    QTest::newRow("gz only") << QStringLiteral("*.gz")
                             << std::vector<std::string>{FileLine("5,000", t + "archive.tar.gz"),
                                                         FileLine("10", t + "sub/z.gz")}
                             << std::vector<std::string>{DirLine(5010, 2, "gz"), kSeparatorText,
                                                         SummaryText(5010, 2)};
  }
  void tablesOfEachRun() {
    QFETCH(QString, specs);
    QFETCH(std::vector<std::string>, largest);
    QFETCH(std::vector<std::string>, types);
    Size(top_, specs);
    QVERIFY(Form1->KeptTree() != nullptr);
    QVERIFY(Form1->LargestFiles1->isEnabled());
    Form1->LargestFiles1->trigger();
    Form1->FileTypes1->trigger();
    TFileTablesWindow* files = Form1->LargestFilesWindow;
    TFileTablesWindow* kinds = Form1->FileTypesWindow;
    QVERIFY(files != nullptr && kinds != nullptr);
    QVERIFY(files->isVisible() && kinds->isVisible());
    QCOMPARE(files->Text(), Joined(largest));
    QCOMPARE(kinds->Text(), Joined(types));
    QCOMPARE(files->Table->rowCount(), static_cast<int>(largest.size()));
    QCOMPARE(kinds->Table->rowCount(), static_cast<int>(types.size()) - 2);
    QCOMPARE(Cell(files, 0, 0), QStringLiteral("5,000"));
    QCOMPARE(Cell(files, 0, 1),
             QDateTime::fromSecsSinceEpoch(kArchiveTime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QCOMPARE(Cell(files, 0, 2), QString::fromStdString(top_ + "/archive.tar.gz"));
    QCOMPARE(Cell(kinds, 0, 2), QStringLiteral("gz"));
  }

  // A header click sorts the table, not the text; Copy and Save give the text.
  void sortCopySave() {
    Size(top_, QStringLiteral("*.*"));
    Form1->LargestFiles1->trigger();
    Form1->FileTypes1->trigger();
    TFileTablesWindow* files = Form1->LargestFilesWindow;
    TFileTablesWindow* kinds = Form1->FileTypesWindow;
    const std::string text = files->Text();
    files->Table->horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    QCOMPARE(Cell(files, 0, 2), QString::fromStdString(top_ + "/README"));
    QCOMPARE(Cell(files, files->Table->rowCount() - 1, 2), QString::fromStdString(top_ + "/sub/z.gz"));
    kinds->Table->horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    QCOMPARE(Cell(kinds, 0, 2), QStringLiteral("(none)"));
    kinds->Table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    QCOMPARE(Cell(kinds, 0, 2), QStringLiteral("(none)"));
    QCOMPARE(Cell(kinds, 2, 2), QStringLiteral("gz"));
    QCOMPARE(files->Text(), text);

    files->CopyButton->click();
    QCOMPARE(QGuiApplication::clipboard()->text().toStdString(), text);
    const QString saved = QString::fromStdString(tree_.Path("saved.txt"));
    QVERIFY(kinds->SaveTo(saved));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toStdString(), kinds->Text());
  }

};

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TestFileTablesWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_file_tables_window.moc"
