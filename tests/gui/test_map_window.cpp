// View > Map in the window: off at start and laid out only once shown; it
// follows each new kept tree and the sort's measure; a click selects the
// item in the lines and the tree and theirs select it in the map; hovering
// names it in the status bar; a double click, Enter and Backspace size as
// the lines do; the popup's path commands act on the map's item; Remember
// Settings keeps the map's check and the splitter.

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolTip>

#include <memory>
#include <string>

#include "Application.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "Mainunit.h"
#include "ScanTreeView.h"
#include "TreemapView.h"

using namespace foldwise;
using foldwise::test::TempTree;

namespace {

TTreemapView* Map() { return Form1->TreemapView1; }

void Size(const std::string& dir, const QString& levels = QStringLiteral("1")) {
  Form1->Dir1->setText(QString::fromStdString(dir));
  Form1->Levels1->setText(levels);
  Form1->Button1->click();
}

// Waits until the map shows a layout of the tree it was last given.
bool WaitForMap() {
  QSignalSpy ready(Map(), &TTreemapView::LayoutReady);
  while (Map()->LayoutPending()) {
    if (!ready.wait(10000)) return false;
  }
  return Map()->Layout() != nullptr;
}

// The map's node of the file `name` in the directory at `dirPath` (as the
// lines write it), or of that directory when `name` is empty.
uint32_t NodeOf(const std::string& dirPath, const std::string& name = {}) {
  const TTreemapLayout* layout = Map()->Layout();
  const TScanTree& tree = *Map()->Tree();
  for (uint32_t n = 0; layout != nullptr && n < layout->nodes.size(); ++n) {
    const TTreemapNode& node = layout->nodes[n];
    if (tree.DirPath(node.dir) != dirPath) continue;
    if (name.empty()) {
      if (node.kind == TTreemapKind::Dir) return n;
      continue;
    }
    if (node.kind != TTreemapKind::File) continue;
    bool found = false;
    tree.ForEachFile(node.dir, [&](TScanTree::Index index, const TScanTree::File& f) {
      found |= index == node.file && f.name == name;
    });
    if (found) return n;
  }
  return TTreemapNode::kNoNode;
}

QPoint Centre(uint32_t node) { return Map()->NodeRect(node).center().toPoint(); }

QString SelectedLine() {
  const QModelIndexList rows = Form1->ListBox1->selectionModel()->selectedIndexes();
  return rows.isEmpty() ? QString() : rows.constFirst().data().toString();
}

}  // namespace

class TestMapWindow : public QObject {
  Q_OBJECT

  TempTree tree_;
  std::string data_;

  // The map shown, with a layout of a sizing of Data (not an opened scan).
  bool ShowMap() {
    if (!Form1->Map1->isChecked()) Form1->Map1->trigger();
    if (Form1->KeptTree() == nullptr || Form1->ShowingOpenedScan() ||
        Form1->KeptTree()->DirPath(TScanTree::kTop) != data_ + "/") {
      Size(data_);
    }
    return Map()->isVisible() && WaitForMap();
  }

 private slots:
  void initTestCase() {
    QVERIFY(foldwise::test::ShowMainWindow());
    foldwise::test::MakeDataTree(tree_);
    data_ = tree_.Path("Data");
  }

  // Off at start: the splitter shows the lines alone, and a sizing lays out
  // no map; checked, the map takes part of the results area and shows the
  // kept tree; cleared, the lines have the area again.
  void offAtStartShownWhenChecked() {
    QVERIFY(!Form1->Map1->isChecked());
    QVERIFY(!Map()->isVisible());
    const QRect lines = Form1->ViewStack->geometry();
    QCOMPARE(lines.size(), Form1->ResultsSplitter->size());
    Size(data_);
    QTest::qWait(50);
    QVERIFY(Map()->Layout() == nullptr);

    QVERIFY(ShowMap());
    QVERIFY(Form1->ViewStack->height() < lines.height());
    QVERIFY(Map()->height() > Form1->ResultsSplitter->height() / 3);
    QVERIFY(Map()->y() >= Form1->ViewStack->y() + Form1->ViewStack->height());  // below the lines
    const TTreemapNode& top = Map()->Layout()->nodes[0];
    QCOMPARE(top.bytes, 31400);
    QCOMPARE(Map()->Tree()->DirPath(top.dir), data_ + "/");

    Form1->Map1->trigger();
    QVERIFY(!Map()->isVisible());
    QTRY_COMPARE(Form1->ViewStack->size(), Form1->ResultsSplitter->size());
  }

  // Each finished run, and each opened scan's tree, is the map's; the sort
  // by files makes the areas files.
  void followsEachRunAndTheSortMeasure() {
    QVERIFY(ShowMap());
    Size(data_ + "/Docs");
    QVERIFY(WaitForMap());
    QCOMPARE(Map()->Layout()->nodes[0].bytes, 1100);
    Size(data_);
    QVERIFY(WaitForMap());
    QCOMPARE(Map()->Layout()->nodes[0].bytes, 31400);
    QCOMPARE(Map()->Tree(), Form1->KeptTree());
    const std::string exported = tree_.Path("map-scan.json");
    Form1->ExportScan(QString::fromStdString(exported));
    Size(data_ + "/Pics");
    QVERIFY(WaitForMap());
    Form1->OpenScan(QString::fromStdString(exported));
    QVERIFY(Form1->ShowingOpenedScan());
    QCOMPARE(Map()->Tree(), Form1->KeptTree());
    QVERIFY(WaitForMap());
    QCOMPARE(Map()->Layout()->nodes[0].bytes, 31400);

    const auto share = [](uint32_t node) {
      const QRectF r = Map()->NodeRect(node);
      const QRectF all = Map()->NodeRect(0);
      return r.width() * r.height() / (all.width() * all.height());
    };
    const double byBytes = share(NodeOf(data_ + "/Pics/"));
    Form1->SortFileRB->setChecked(true);
    QVERIFY(Map()->ByFiles());
    QVERIFY(WaitForMap());
    const double byFiles = share(NodeOf(data_ + "/Pics/"));
    QVERIFY2(byBytes > 0.9 && byFiles > 0.3 && byFiles < 0.4, qPrintable(QString("%1 %2").arg(byBytes).arg(byFiles)));
    Form1->SortSizeRB->setChecked(true);
    QVERIFY(!Map()->ByFiles());
    QVERIFY(WaitForMap());
  }

  // A click selects: in the lines the item's directory line, or the line of
  // the nearest directory above it; in the tree the item itself. The
  // lines' and the tree's selections select in the map.
  void selectionIsShared() {
    QVERIFY(ShowMap());
    Size(data_);
    QVERIFY(WaitForMap());
    QTest::mouseClick(Map(), Qt::LeftButton, {}, Centre(NodeOf(data_ + "/Pics/", "p2.jpg")));
    QVERIFY(Map()->hasFocus());
    QVERIFY(SelectedLine().endsWith(QString::fromStdString(data_ + "/Pics/")));
    QTest::mouseClick(Map(), Qt::LeftButton, {}, Centre(NodeOf(data_ + "/Docs/Old/", "d.txt")));
    QVERIFY(SelectedLine().endsWith(QString::fromStdString(data_ + "/Docs/")));
    // With the tree shown, the file itself; the lines keep the nearest line.
    Form1->ShowTree1->trigger();
    QTest::mouseClick(Map(), Qt::LeftButton, {}, Centre(NodeOf(data_ + "/Docs/Old/", "e.txt")));
    QCOMPARE(Form1->TreeView1->Model().PathOf(Form1->TreeView1->currentIndex()), data_ + "/Docs/Old/e.txt");
    QVERIFY(SelectedLine().endsWith(QString::fromStdString(data_ + "/Docs/")));
    Form1->ShowLines1->trigger();

    // From the lines and from the tree to the map.
    for (int row = 0; row < Form1->ListBox1->Items().Count(); ++row) {
      if (!Form1->ListBox1->Items().Strings(row).ends_with("/Pics/")) continue;
      Form1->ListBox1->setCurrentIndex(Form1->ListBox1->Items().index(row));
    }
    QCOMPARE(Map()->CurrentNode(), NodeOf(data_ + "/Pics/"));
    Form1->ShowTree1->trigger();
    Form1->TreeView1->SelectDir(Form1->TreeView1->Model().DirOfPath(data_ + "/Docs/"));
    QCOMPARE(Map()->CurrentNode(), NodeOf(data_ + "/Docs/"));
    Form1->ShowLines1->trigger();
  }

  // Hovering names the item in the status bar over the run's summary,
  // which comes back when the mouse leaves, and in its tool tip with the
  // window's hints off.
  void hoverNamesTheItemInTheStatusBar() {
    QVERIFY(ShowMap());
    const QString summary = Form1->StatusText->text();
    const QPoint at = Centre(NodeOf(data_ + "/", "b.doc"));
    QVERIFY(!HintsShown);
    QHelpEvent help(QEvent::ToolTip, at, Map()->mapToGlobal(at));
    QApplication::sendEvent(Map(), &help);
    QCOMPARE(QToolTip::text(), QString::fromStdString(data_ + "/b.doc (Documents)\n200 Bytes in 1 Files"));
    QTest::mouseMove(Map(), at);
    QTRY_VERIFY(Form1->StatusBar1->currentMessage().startsWith(QString::fromStdString(data_ + "/b.doc")));
    QVERIFY(Form1->StatusBar1->currentMessage().contains(QStringLiteral("200 Bytes in 1 Files")));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Map(), &leave);
    QCOMPARE(Form1->StatusBar1->currentMessage(), QString());
    QCOMPARE(Form1->StatusText->text(), summary);
  }

  // A double click and Enter size into the directory; Backspace at the top
  // sizes the parent and leaves the directory it came from current.
  void sizesIntoAndBackOut() {
    QVERIFY(ShowMap());
    Size(data_);
    QVERIFY(WaitForMap());
    QTest::mouseDClick(Map(), Qt::LeftButton, {}, Centre(NodeOf(data_ + "/Docs/Old/", "e.txt")));
    QCOMPARE(Form1->KeptTree()->DirPath(TScanTree::kTop), data_ + "/Docs/Old/");
    QVERIFY(WaitForMap());
    QVERIFY(Map()->hasFocus());
    // Up to the top frame, then out.
    Map()->SelectDir(TScanTree::kTop);
    QTest::keyClick(Map(), Qt::Key_Backspace);
    QCOMPARE(Form1->KeptTree()->DirPath(TScanTree::kTop), data_ + "/Docs/");
    QVERIFY(WaitForMap());
    QCOMPARE(Map()->CurrentNode(), NodeOf(data_ + "/Docs/Old/"));
    QTest::keyClick(Map(), Qt::Key_Return);
    QCOMPARE(Form1->KeptTree()->DirPath(TScanTree::kTop), data_ + "/Docs/Old/");
    Size(data_);
  }

  // The popup from the map: Copy Path copies the map's item, a file's own
  // path; Open Folder is there for it.
  void popupActsOnTheMapsItem() {
    QVERIFY(ShowMap());
    QVERIFY(WaitForMap());
    const QPoint at = Centre(NodeOf(data_ + "/Pics/", "p3.jpg"));
    bool enabled = false;
    foldwise::test::WhenShown([] { return Form1->PopupMenu1; },
                              [&enabled](QWidget*) {
                                enabled = Form1->OpenFolder1->isEnabled();
                                Form1->CopyPath1->trigger();
                                Form1->PopupMenu1->close();
                              });
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, Map()->mapToGlobal(at));
    QApplication::sendEvent(Map(), &menu);
    QVERIFY(enabled);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(data_ + "/Pics/p3.jpg"));
    // Afterwards the commands are the lines' again.
    QVERIFY(SelectedLine().endsWith(QStringLiteral("/Pics/")));
    Form1->CopyPath1->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(data_ + "/Pics"));
  }

  // Remember Settings keeps whether the map is shown and how the splitter
  // shares the area.
  void rememberedWithTheSettings() {
    QVERIFY(ShowMap());
    Form1->ResultsSplitter->setSizes({100, 200});
    const QList<int> sizes = Form1->ResultsSplitter->sizes();
    const TWindowSettings shown = Form1->CurrentSettings();
    QVERIFY(shown.map);
    Form1->Map1->trigger();
    QVERIFY(!Form1->CurrentSettings().map);
    Form1->ApplySettings(shown);
    QVERIFY(Form1->Map1->isChecked());
    QVERIFY(Map()->isVisible());
    QCOMPARE(Form1->ResultsSplitter->sizes(), sizes);
  }
};

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TestMapWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_map_window.moc"
