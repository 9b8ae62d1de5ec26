// The tree view: its model against the kept tree it reads (rows, order for
// each sort, totals, shares, what it leaves out), and in the window View >
// Tree, the selection shared with the lines, the kept tree followed, the
// keys, the popup's path commands, the whole name's tool tip and what a
// screen reader reads.
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QToolTip>

#include <filesystem>
#include <memory>

#include "Application.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "Mainunit.h"
#include "ScanTreeModel.h"
#include "ScanTreeView.h"

using namespace foldwise;
using foldwise::test::TempTree;

namespace {

using Model = TScanTreeModel;

// A small kept tree, built as a scan builds one:
//   /t/    a.txt 100 (t 1000), b.bin 300 (t 3000), .hid 50 (t 4000)
//   big/   x 5000 (t 2000); big/deep/ y 10 (t 5000)
//   empty/ nothing; zero/ z 0 (t 500); locked/ unreadable
//   proc/  left out (a kernel file system)
// 5,460 bytes in 6 files.
std::shared_ptr<TScanTree> SmallTree() {
  auto tree = std::make_shared<TScanTree>();
  TScanTreeBuilder b(*tree);
  auto file = [&b](const char* name, int64_t size, int64_t mtime) {
    const int64_t blocks = (size + 511) / 512 + 1;  // not the size: disk usage shows
    TScanTree::File f;
    f.name = name;
    f.size = size;
    f.blocks = blocks;
    f.mtime = mtime;
    b.AddFile(f);
    b.Count(size, blocks, 1, mtime);
  };
  b.BeginDir("/t", 1);
  file("a.txt", 100, 1000);
  file("b.bin", 300, 3000);
  file(".hid", 50, 4000);
  b.BeginDir("big", 1);
  file("x", 5000, 2000);
  b.BeginDir("deep", 1);
  file("y", 10, 5000);
  b.EndDir();
  b.EndDir();
  b.BeginDir("empty", 1);
  b.EndDir();
  b.BeginDir("zero", 1);
  file("z", 0, 500);
  b.EndDir();
  b.BeginDir("locked", 1);
  b.SetState(TDirState::Unreadable);
  b.EndDir();
  b.AddLeftOut("proc", TDirState::VirtualFileSystem, 2);
  b.EndDir();
  return tree;
}

QStringList Names(const QAbstractItemModel& model, const QModelIndex& parent) {
  QStringList names;
  for (int r = 0; r < model.rowCount(parent); ++r) names << model.index(r, Model::NameColumn, parent).data().toString();
  return names;
}

// The child of `parent` named `name`.
QModelIndex Child(const QAbstractItemModel& model, const QModelIndex& parent, const QString& name) {
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex index = model.index(r, 0, parent);
    if (index.data().toString() == name) return index;
  }
  return {};
}

qint64 Bytes(const QModelIndex& index) { return index.data(Model::BytesRole).toLongLong(); }

// Every row of the model made, depth first; the tester checks each.
void WalkAll(QAbstractItemModel& model, const QModelIndex& parent = QModelIndex()) {
  for (int r = 0; r < model.rowCount(parent); ++r) WalkAll(model, model.index(r, 0, parent));
}

void Size(const std::string& dir, const QString& levels) {
  Form1->Dir1->setText(QString::fromStdString(dir));
  Form1->Levels1->setText(levels);
  Form1->Button1->click();
}

// The list's selected line, or empty.
QString SelectedLine() {
  const QModelIndexList rows = Form1->ListBox1->selectionModel()->selectedIndexes();
  return rows.isEmpty() ? QString() : rows.constFirst().data().toString();
}

}  // namespace

class TestTreeView : public QObject {
  Q_OBJECT

  TempTree tree_;
  std::string data_;

  TScanTreeView* Tree() { return Form1->TreeView1; }
  Model& TreeModel() { return Form1->TreeView1->Model(); }
  // The tree view's row of the kept tree's directory below the top at `relative`.
  QModelIndex TreeRow(const std::string& relative) {
    return TreeModel().IndexOfDir(TreeModel().DirOfPath(data_ + "/" + relative));
  }

 private slots:
  void initTestCase() {
    QVERIFY(foldwise::test::ShowMainWindow());
    foldwise::test::MakeDataTree(tree_);
    data_ = tree_.Path("Data");
  }

  void humanBytes_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64{0} << "0 B";
    QTest::newRow("below a KiB") << qint64{1023} << "1023 B";
    QTest::newRow("a KiB") << qint64{1024} << "1.0 KiB";
    QTest::newRow("a half") << qint64{1536} << "1.5 KiB";
    QTest::newRow("just below a MiB reads as one") << qint64{1048575} << "1.0 MiB";
    QTest::newRow("GiB") << qint64{5} * 1024 * 1024 * 1024 + 400 * 1024 * 1024 << "5.4 GiB";
    QTest::newRow("the largest count") << qint64{INT64_MAX} << "8.0 EiB";
  }

  void humanBytes() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(HumanBytes(bytes), text);
  }

  void order_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("top");  // the top directory's rows
    QTest::addColumn<QStringList>("big");  // big's rows
    QTest::newRow("size, largest first")
        << int(Model::SizeColumn) << int(Qt::DescendingOrder)
        << QStringList{"big", "b.bin", "a.txt", ".hid", "empty", "locked", "zero"} << QStringList{"x", "deep"};
    QTest::newRow("size, smallest first (ties still by name)")
        << int(Model::SizeColumn) << int(Qt::AscendingOrder)
        << QStringList{"empty", "locked", "zero", ".hid", "a.txt", "b.bin", "big"} << QStringList{"deep", "x"};
    QTest::newRow("share as size") << int(Model::ShareColumn) << int(Qt::DescendingOrder)
                                   << QStringList{"big", "b.bin", "a.txt", ".hid", "empty", "locked", "zero"}
                                   << QStringList{"x", "deep"};
    QTest::newRow("name") << int(Model::NameColumn) << int(Qt::AscendingOrder)
                          << QStringList{".hid", "a.txt", "b.bin", "big", "empty", "locked", "zero"}
                          << QStringList{"deep", "x"};
    QTest::newRow("name, backwards") << int(Model::NameColumn) << int(Qt::DescendingOrder)
                                     << QStringList{"zero", "locked", "empty", "big", "b.bin", "a.txt", ".hid"}
                                     << QStringList{"x", "deep"};
    QTest::newRow("files (a tie of one file each by name)")
        << int(Model::FilesColumn) << int(Qt::DescendingOrder)
        << QStringList{"big", ".hid", "a.txt", "b.bin", "zero", "empty", "locked"} << QStringList{"deep", "x"};
    QTest::newRow("modified, newest first")
        << int(Model::ModifiedColumn) << int(Qt::DescendingOrder)
        << QStringList{"big", ".hid", "b.bin", "a.txt", "zero", "empty", "locked"} << QStringList{"deep", "x"};
  }

  // Each sort orders every directory's rows, left-out directories have
  // none, and the counts are the tree's: a directory's bytes are its rows'
  // sum, each row's share its part of its parent's. The model stays
  // consistent through the sort (the tester checks every change).
  void order() {
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QStringList, top);
    QFETCH(QStringList, big);
    Model model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.SetTree(SmallTree(), TCountRules{});
    WalkAll(model);
    model.sort(column, Qt::SortOrder(order));
    QCOMPARE(model.rowCount(), 1);
    const QModelIndex root = model.index(0, 0);
    QCOMPARE(root.data().toString(), QString("/t"));
    QCOMPARE(Names(model, root), top);
    QCOMPARE(Bytes(root), qint64{5460});
    QCOMPARE(model.index(0, Model::FilesColumn).data().toString(), QString("6"));
    QCOMPARE(root.data(Model::ShareRole).toDouble(), 1.0);

    const QModelIndex bigRow = Child(model, root, "big");
    QCOMPARE(Names(model, bigRow), big);
    for (const QModelIndex& dir : {root, bigRow}) {
      qint64 sum = 0;
      for (int r = 0; r < model.rowCount(dir); ++r) {
        const QModelIndex row = model.index(r, 0, dir);
        sum += Bytes(row);
        QCOMPARE(row.parent(), dir);
        QCOMPARE(model.index(r, Model::ShareColumn, dir).data(Model::ShareRole).toDouble(),
                 double(Bytes(row)) / double(Bytes(dir)));
      }
      QCOMPARE(sum, Bytes(dir));
    }
    QCOMPARE(model.index(bigRow.row(), Model::ShareColumn, root).data().toString(), QString("91.8 %"));
    QCOMPARE(model.index(bigRow.row(), Model::SizeColumn, root).data().toString(), QString("4.9 KiB"));
    QCOMPARE(model.index(bigRow.row(), Model::SizeColumn, root).data(Qt::ToolTipRole).toString(),
             QString("5,010 bytes"));
    QVERIFY(!model.hasChildren(Child(model, root, "empty")));
    QVERIFY(!model.hasChildren(Child(model, root, "locked")));
    QVERIFY(!model.hasChildren(Child(model, root, "a.txt")));
    QVERIFY(Child(model, root, "locked").data(Qt::ToolTipRole).toString().contains("Could not be read"));
  }

  // The header's first click sorts names from A, numbers largest first.
  void headerClicksSort() {
    TScanTreeView view;
    view.ShowTree(SmallTree(), TCountRules{});
    const QModelIndex root = view.model()->index(0, 0);
    QCOMPARE(Names(*view.model(), root).constFirst(), QString("big"));  // largest first at start
    view.header()->setSortIndicator(Model::NameColumn, Qt::SortOrder(view.model()->headerData(
                                                           Model::NameColumn, Qt::Horizontal,
                                                           Qt::InitialSortOrderRole).toInt()));
    QCOMPARE(Names(*view.model(), root).constFirst(), QString(".hid"));
    QCOMPARE(view.model()->headerData(Model::ModifiedColumn, Qt::Horizontal, Qt::InitialSortOrderRole).toInt(),
             int(Qt::DescendingOrder));
  }

  // A selected row, expanded rows and the paths stay with their items
  // through a sort.
  void sortKeepsItems() {
    TScanTreeView view;
    QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    view.ShowTree(SmallTree(), TCountRules{});
    Model& model = view.Model();
    const TScanTree::Index deep = model.DirOfPath("/t/big/deep/");
    QVERIFY(deep != TScanTree::kNone);
    QVERIFY(view.SelectDir(deep));
    QVERIFY(view.isExpanded(model.IndexOfDir(model.DirOfPath("/t/big"))));
    for (int column : {int(Model::NameColumn), int(Model::ModifiedColumn), int(Model::SizeColumn)}) {
      view.sortByColumn(column, Qt::AscendingOrder);
      QCOMPARE(view.SelectedItem().dir, deep);
      QCOMPARE(model.PathOf(view.SelectedIndex()), std::string("/t/big/deep/"));
      QCOMPARE(view.SelectedIndex().parent().data().toString(), QString("big"));
      QVERIFY(view.isExpanded(view.SelectedIndex().parent()));
    }
  }

  // Paths and directories: every directory's path leads back to it, with
  // or without its final "/"; left-out ones have no row.
  void pathsLeadBack() {
    Model model;
    const auto tree = SmallTree();
    model.SetTree(tree, TCountRules{});
    for (TScanTree::Index d = 0; d < tree->DirCount(); ++d) {
      const std::string path = tree->DirPath(d);
      if (tree->DirName(d) == "proc") {
        QCOMPARE(model.DirOfPath(path), TScanTree::kNone);
        QVERIFY(!model.IndexOfDir(d).isValid());
        continue;
      }
      QCOMPARE(model.DirOfPath(path), d);
      QCOMPARE(model.DirOfPath(path.substr(0, path.size() - 1)), d);
      QCOMPARE(model.PathOf(model.IndexOfDir(d)), path);
    }
    QCOMPARE(model.DirOfPath("/t/nothing/"), TScanTree::kNone);
    QCOMPARE(model.DirOfPath("/elsewhere/"), TScanTree::kNone);
    QCOMPARE(model.PathOf(Child(model, model.index(0, 0), "a.txt")), std::string("/t/a.txt"));
  }

  // Of a tree read from an export, only the files its count by the rules
  // counted have rows (specifications, hidden files, ages); with disk usage a file
  // counts its blocks. Names show as the
  // lines show them: control characters escaped, ill-formed UTF-8 as U+FFFD.
  void countingRules() {
    const auto tree = SmallTree();
    Model model;
    TCountRules diskUsage{"*.*", faHidden, {}};
    diskUsage.options.diskUsage = true;
    model.SetTree(tree, diskUsage);
    const QModelIndex root = model.index(0, 0);
    QCOMPARE(Bytes(Child(model, root, "b.bin")), qint64{(1 + 1) * 512});  // 300 bytes: 2 blocks of 512
    QVERIFY(Child(model, root, ".hid").isValid());

    tree->Origin().imported = true;
    const TCountRules named{"*.txt;x", 0, TCountOptions{}};
    Recount(*tree, named);
    model.SetTree(tree, named);
    QCOMPARE(Names(model, model.index(0, 0)), (QStringList{"big", "a.txt", "empty", "locked", "zero"}));
    QCOMPARE(Names(model, Child(model, model.index(0, 0), "big")), (QStringList{"x", "deep"}));
    TCountRules recent{"*.*", faHidden, {}};
    recent.options.newerThan = 2500;
    Recount(*tree, recent);
    model.SetTree(tree, recent);
    // big keeps only deep's 10 bytes now.
    QCOMPARE(Names(model, model.index(0, 0)), (QStringList{"b.bin", ".hid", "big", "empty", "locked", "zero"}));
    QCOMPARE(Names(model, Child(model, model.index(0, 0), "big")), (QStringList{"deep"}));

    auto odd = std::make_shared<TScanTree>();
    TScanTreeBuilder b(*odd);
    b.BeginDir("/o", 1);
    TScanTree::File f;
    f.name = "line\nbreak\xff";
    f.size = 1;
    b.AddFile(f);
    b.Count(1, 1, 1, 0);
    b.EndDir();
    model.SetTree(odd, TCountRules{});
    QCOMPARE(model.index(0, 0, model.index(0, 0)).data().toString(), QString("line\\nbreak") + QChar(0xFFFD));
  }

  // View > Tree puts the tree where the list was; Lines brings it back.
  void viewChoice() {
    QCOMPARE(Form1->ViewStack->currentWidget(), static_cast<QWidget*>(Form1->ListBox1));
    Size(data_, "1");
    Form1->ListBox1->setFocus();
    Form1->ShowTree1->trigger();
    QCOMPARE(Form1->ViewStack->currentWidget(), static_cast<QWidget*>(Tree()));
    QVERIFY(Form1->TreeShown());
    QVERIFY(Tree()->isVisible() && !Form1->ListBox1->isVisible());
    QCOMPARE(QRect(Tree()->mapTo(Form1->ClientArea, QPoint(0, 0)), Tree()->size()),
             QRect(267, 0, Form1->ClientArea->width() - 267, Form1->ClientArea->height()));
    QVERIFY(Tree()->hasFocus());
    QCOMPARE(TreeModel().Tree().get(), Form1->KeptTree().get());
    QVERIFY(Tree()->isExpanded(TreeModel().index(0, 0)));
    QCOMPARE(Names(TreeModel(), TreeModel().index(0, 0)), (QStringList{"Pics", "Docs", "b.doc", "a.txt"}));
    Form1->ShowLines1->trigger();
    QCOMPARE(Form1->ViewStack->currentWidget(), static_cast<QWidget*>(Form1->ListBox1));
    QVERIFY(Form1->ListBox1->hasFocus());
  }

  // A directory line selects that directory in the tree and back; a file
  // selects its directory's line; an item without a line, none.
  void selectionIsShared() {
    Size(data_, "2");  // lines for Data/, Docs/, Docs/Old/ and Pics/
    const std::string pics = data_ + "/Pics/";
    const int row = [&] {
      for (int r = 0; r < Form1->ListBox1->Items().Count(); ++r) {
        if (Form1->EntryAt(r) != nullptr && Form1->EntryAt(r)->path == pics) return r;
      }
      return -1;
    }();
    QVERIFY(row >= 0);
    Form1->ListBox1->setCurrentIndex(Form1->ListBox1->Items().index(row));
    Form1->ShowTree1->trigger();
    QCOMPARE(TreeModel().PathOf(Tree()->SelectedIndex()), pics);

    // In the tree: a file of Docs/Old selects Old's line.
    const QModelIndex old = TreeRow("Docs/Old");
    Tree()->setCurrentIndex(TreeModel().index(0, 0, old));
    QCOMPARE(TreeModel().PathOf(Tree()->SelectedIndex()), data_ + "/Docs/Old/d.txt");
    Form1->ShowLines1->trigger();
    QVERIFY2(SelectedLine().endsWith("/Data/Docs/Old/"), qPrintable(SelectedLine()));

    // At one level Old has no line of its own: nothing is selected.
    Form1->Levels1->setText("1");
    Form1->ShowTree1->trigger();
    Tree()->SelectDir(TreeModel().DirOfPath(data_ + "/Docs/Old/"));
    Form1->ShowLines1->trigger();
    QCOMPARE(SelectedLine(), QString());
    // The separator line stands for no directory: nothing in the tree.
    Form1->ListBox1->setCurrentIndex(Form1->ListBox1->Items().index(Form1->ListBox1->Items().Count() - 2));
    Form1->ShowTree1->trigger();
    QVERIFY(!Tree()->SelectedIndex().isValid());
    Form1->ShowLines1->trigger();
  }

  // The tree is the kept tree's: another Levels keeps it as it is shown
  // (rows, expansion, selection), a new sizing or an opened scan replaces it.
  void followsTheKeptTree() {
    Size(data_, "1");
    Form1->ShowTree1->trigger();
    const auto first = TreeModel().Tree();
    Tree()->SelectDir(TreeModel().DirOfPath(data_ + "/Docs/Old/"));
    Form1->Levels1->setText("3");
    QCOMPARE(TreeModel().Tree(), first);
    QCOMPARE(TreeModel().PathOf(Tree()->SelectedIndex()), data_ + "/Docs/Old/");

    std::shared_ptr<const TScanTree> during;
    QTimer::singleShot(0, Form1, [&during, this] { during = TreeModel().Tree(); });
    Size(data_, "1");
    QVERIFY(during == nullptr);  // the last tree goes when a sizing starts
    QVERIFY(TreeModel().Tree() != first);
    QCOMPARE(TreeModel().Tree().get(), Form1->KeptTree().get());
    QCOMPARE(Tree()->SelectedIndex(), TreeModel().index(0, 0));  // a new tree starts at its top

    const QString scan = QString::fromStdString(tree_.Path("tree.json"));
    Form1->ExportScan(scan);
    Form1->OpenScan(scan);
    QCOMPARE(TreeModel().Tree().get(), Form1->KeptTree().get());
    QCOMPARE(Bytes(TreeModel().index(0, 0)), qint64{31400});
    Form1->ShowLines1->trigger();
  }

  // Enter sizes into the current directory, Backspace the parent of the
  // sized one, where the directory it came from is the current item; the
  // arrows expand and collapse, typing finds a name.
  void keys() {
    Size(data_, "1");
    Form1->ShowTree1->trigger();
    Tree()->setFocus();
    Tree()->setCurrentIndex(TreeModel().index(0, 0));
    QTest::keyClick(Tree(), Qt::Key_Down);
    QCOMPARE(Tree()->currentIndex().data().toString(), QString("Pics"));
    QTest::keyClick(Tree(), Qt::Key_Right);
    QVERIFY(Tree()->isExpanded(Tree()->currentIndex()));
    QTest::keyClick(Tree(), Qt::Key_Left);
    QVERIFY(!Tree()->isExpanded(Tree()->currentIndex()));
    QTest::keyClicks(Tree(), "Do");
    QCOMPARE(Tree()->currentIndex().data().toString(), QString("Docs"));
    QTest::keyClick(Tree(), Qt::Key_Return);
    QCOMPARE(Form1->Dir1->text(), QString::fromStdString(data_ + "/Docs"));
    QCOMPARE(Form1->KeptTree()->DirName(TScanTree::kTop), data_ + "/Docs");
    QCOMPARE(TreeModel().Tree().get(), Form1->KeptTree().get());
    QVERIFY(Tree()->hasFocus());
    // A file is no directory to size into.
    Tree()->setCurrentIndex(Child(TreeModel(), TreeModel().index(0, 0), "c.txt"));
    QTest::keyClick(Tree(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(Form1->Dir1->text(), QString::fromStdString(data_ + "/Docs"));
    QTest::keyClick(Tree(), Qt::Key_Backspace);
    QCOMPARE(Form1->Dir1->text(), QString::fromStdString(data_));
    QCOMPARE(Form1->KeptTree()->DirName(TScanTree::kTop), data_);
    QCOMPARE(TreeModel().PathOf(Tree()->currentIndex()), data_ + "/Docs/");
    Form1->ShowLines1->trigger();
  }

  // The popup's Copy Path and Open Folder act on the tree's selection: a
  // file's own path, a directory's without its "/".
  void popupActsOnTheTreesItem() {
    Size(data_, "1");
    Form1->ShowTree1->trigger();
    Tree()->clearSelection();
    Form1->PopupMenu1->aboutToShow();
    QVERIFY(!Form1->CopyPath1->isEnabled() && !Form1->OpenFolder1->isEnabled());
    Tree()->setCurrentIndex(Child(TreeModel(), TreeRow("Pics"), "p2.jpg"));
    QVERIFY(Form1->CopyPath1->isEnabled() && Form1->OpenFolder1->isEnabled());
    Form1->CopyPath1->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(data_ + "/Pics/p2.jpg"));
    Tree()->SelectDir(TreeModel().DirOfPath(data_ + "/Docs/"));
    Form1->CopyPath1->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(data_ + "/Docs"));
    // The right button opens the list's popup over the tree.
    const QRect at = Tree()->visualRect(Tree()->currentIndex());
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at.center(), Tree()->viewport()->mapToGlobal(at.center()));
    QApplication::sendEvent(Tree()->viewport(), &menu);
    QTRY_VERIFY(Form1->PopupMenu1->isVisible());
    Form1->PopupMenu1->close();
    Form1->ShowLines1->trigger();
  }

  // A long name is cut in the middle; pointing at it shows it whole, with
  // the window's hints off.
  void wholeNameInTheToolTip() {
    const std::string longName = "a-rather-long-directory-name-that-the-column-cannot-hold-" + std::string(40, 'x');
    tree_.MakeFile("Data/" + longName + "/f", 1);
    Size(data_, "1");
    Form1->ShowTree1->trigger();
    const QModelIndex row = TreeRow(longName);
    QVERIFY(row.isValid());
    QCOMPARE(Tree()->textElideMode(), Qt::ElideMiddle);
    QVERIFY(Tree()->columnWidth(0) < Tree()->fontMetrics().horizontalAdvance(QString::fromStdString(longName)));
    QVERIFY(!HintsShown);
    const QPoint at = Tree()->visualRect(row).center();
    QHelpEvent help(QEvent::ToolTip, at, Tree()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(Tree()->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QString::fromStdString(longName));
    QToolTip::hideText();
    std::filesystem::remove_all(tree_.Path("Data/" + longName));
    Form1->ShowLines1->trigger();
  }

  // A screen reader finds the new controls by name, and the tree as a tree
  // of five named columns whose cells read as shown.
  void accessible() {
    Size(data_, "1");
    Form1->ShowTree1->trigger();
    for (QWidget* w : std::initializer_list<QWidget*>{Form1->ResultsSplitter, Form1->ViewStack, Tree()}) {
      QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
    }
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(Tree());
    QVERIFY(tree != nullptr);
    QCOMPARE(tree->role(), QAccessible::Tree);
    QCOMPARE(tree->text(QAccessible::Name), QString("Sizing Results Tree"));
    QAccessibleTableInterface* table = tree->tableInterface();
    QVERIFY(table != nullptr);
    QCOMPARE(table->columnCount(), 5);
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c) headers << table->columnDescription(c);
    QCOMPARE(headers, (QStringList{"Name", "Size", "Files", "Share", "Modified"}));
    QAccessibleInterface* cell = table->cellAt(0, Model::ShareColumn);
    QVERIFY(cell != nullptr);
    QCOMPARE(cell->text(QAccessible::Name), QString("100.0 percent"));
    QCOMPARE(table->cellAt(0, Model::NameColumn)->text(QAccessible::Name),
             QString::fromStdString(data_) + ", directory");
    Form1->ShowLines1->trigger();
  }
};

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TestTreeView test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_tree_view.moc"
