// View > Largest Files and View > File Types: off until there is a kept
// tree; each shows its table of the kept tree counted by the run's rules
// (.bashrc, a hidden file, is not counted by the normal type),
// sortable by a header without changing the text Copy and Save give,
// which is dirsize's; an open table follows the next run. A double click
// on a file asks the file manager on the session bus to show it, else
// opens its folder (the bus part with a private bus, where this test
// plays the file manager); on a type it names the type.

#include <QClipboard>
#include <QDBusConnection>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QUrl>

#include <string>
#include <vector>

#include "Application.h"
#include "FileTablesWindow.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "Mainunit.h"
#include "TreemapView.h"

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

void DoubleClick(TFileTablesWindow* window, int row) {
  QTableWidget* table = window->Table;
  const QPoint at = table->visualItemRect(table->item(row, 2)).center();
  // The view takes a double click on the item its press chose.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
}

}  // namespace

// The names of the files whose map tiles are marked, sorted.
QStringList MarkedNames() {
  const TTreemapView* map = Form1->TreemapView1;
  QStringList names;
  for (const uint32_t n : map->HighlightedNodes()) {
    const TTreemapNode& node = map->Layout()->nodes[n];
    map->Tree()->ForEachFile(node.dir, [&](TScanTree::Index index, const TScanTree::File& f) {
      if (index == node.file) names << QString::fromStdString(std::string(f.name));
    });
  }
  names.sort();
  return names;
}

// What the file manager and the folder opener were asked to show.
class TFakeDesktop : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;
  QList<QUrl> opened;

 public slots:
  void ShowItems(const QStringList& uris, const QString& /*startupId*/) { shown << uris; }
  void Open(const QUrl& url) { opened << url; }
};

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

  // A file's row: the file manager shows it when one owns the bus name,
  // else its folder opens; a type's row names its type.
  void doubleClick_data() {
    QTest::addColumn<bool>("fileManager");
    QTest::newRow("no file manager") << false;
    QTest::newRow("file manager on the bus") << true;
  }
  void doubleClick() {
    QFETCH(bool, fileManager);
    TFakeDesktop desktop;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    if (fileManager) {
      // Only on the private bus its ctest run starts, never the user's.
      if (qEnvironmentVariableIsEmpty("FOLDWISE_TEST_PRIVATE_BUS")) QSKIP("needs the private session bus");
      QVERIFY(bus.isConnected());
      QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &desktop,
                                 QDBusConnection::ExportAllSlots));
      QVERIFY(bus.registerService(service));
    }
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "Open");
    Size(top_, QStringLiteral("*.*"));
    Form1->LargestFiles1->trigger();
    TFileTablesWindow* files = Form1->LargestFilesWindow;
    files->Table->sortByColumn(2, Qt::DescendingOrder);  // sub/z.gz first
    QCOMPARE(files->RowKey(0), top_ + "/sub/z.gz");
    DoubleClick(files, 0);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    if (fileManager) {
      bus.unregisterService(service);
      bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
      QCOMPARE(desktop.shown, QStringList{QUrl::fromLocalFile(QString::fromStdString(top_ + "/sub/z.gz")).toString()});
      QVERIFY(desktop.opened.isEmpty());
    } else {
      QVERIFY(desktop.shown.isEmpty());
      QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(top_ + "/sub"))});
    }

    // A name that is no UTF-8 goes to the file manager as its bytes.
    desktop.shown.clear();
    desktop.opened.clear();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "Open");
    if (fileManager) {
      QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &desktop,
                                 QDBusConnection::ExportAllSlots));
      QVERIFY(bus.registerService(service));
    }
    QVERIFY(TFileTablesWindow::ShowFile("/srv/caf\xc3\xa9 \xff/n\xfe.txt"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    if (fileManager) {
      bus.unregisterService(service);
      bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
      QCOMPARE(desktop.shown, QStringList{QStringLiteral("file:///srv/caf%C3%A9%20%FF/n%FE.txt")});
    } else {
      // A QUrl holds text: the folder opener gets the name as it reads.
      QCOMPARE(desktop.opened.size(), 1);
      QVERIFY(desktop.opened[0].toEncoded().startsWith("file:///srv/caf%C3%A9%20"));
    }

    Form1->FileTypes1->trigger();
    TFileTablesWindow* kinds = Form1->FileTypesWindow;
    QSignalSpy chosen(kinds, &TFileTablesWindow::TypeChosen);
    kinds->Table->sortByColumn(0, Qt::AscendingOrder);  // (none) first
    DoubleClick(kinds, 0);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).value<std::string>(), std::string());
    DoubleClick(kinds, 2);
    QCOMPARE(chosen.at(1).at(0).value<std::string>(), std::string("gz"));
    // Without the map, nothing is marked.
    QVERIFY(!Form1->TreemapView1->HighlightType().has_value());
  }

  // With the map shown, a type's row marks exactly its files' tiles; a new
  // run clears the marks.
  void typeMarkedInMap_data() {
    QTest::addColumn<int>("row");  // sorted by type
    QTest::addColumn<QStringList>("names");
    QTest::newRow("(none)") << 0 << QStringList{QStringLiteral("README"), QStringLiteral("a.")};
    QTest::newRow("gz") << 1 << QStringList{QStringLiteral("archive.tar.gz"), QStringLiteral("z.gz")};
    QTest::newRow("txt") << 2 << QStringList{QStringLiteral("x.TXT"), QStringLiteral("y.txt")};
  }
  void typeMarkedInMap() {
    QFETCH(int, row);
    QFETCH(QStringList, names);
    if (!Form1->Map1->isChecked()) Form1->Map1->trigger();
    Size(top_, QStringLiteral("*.*"));
    TTreemapView* map = Form1->TreemapView1;
    QSignalSpy ready(map, &TTreemapView::LayoutReady);
    while (map->LayoutPending() || map->Layout() == nullptr) QVERIFY(ready.wait(10000));
    Form1->FileTypes1->trigger();
    TFileTablesWindow* kinds = Form1->FileTypesWindow;
    kinds->Table->sortByColumn(2, Qt::AscendingOrder);
    DoubleClick(kinds, row);
    QCOMPARE(MarkedNames(), names);
    Size(top_, QStringLiteral("*.*"));
    QVERIFY(map->HighlightedNodes().empty());
  }

};

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TestFileTablesWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_file_tables_window.moc"
