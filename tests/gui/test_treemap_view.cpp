// The treemap view: hovering and clicking hit the item under the mouse,
// the keys move between neighbouring tiles and ask for sizing, the
// accessible text follows the current tile, and the map follows a new
// tree, a new size and the files measure.

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <memory>

#include "ScanTree.h"
#include "ThousandSeparator.h"
#include "TreemapView.h"

namespace foldwise {

namespace {

using Index = TScanTree::Index;
constexpr Index kNone = TScanTree::kNone;

struct FileOf {
  const char* name;
  int64_t size;
};

// top/: a.jpg 4000, b.txt 2000; top/docs/: c.pdf 3000, d.pdf 1000;
// top/src/: e.cpp 1500, f.h 500. Directory indices: top 0, docs 1, src 2.
std::shared_ptr<TScanTree> SampleTree() {
  auto tree = std::make_shared<TScanTree>();
  TScanTreeBuilder build(*tree);
  const auto files = [&build](std::initializer_list<FileOf> list) {
    for (const FileOf& f : list) {
      TScanTree::File file;
      file.name = f.name;
      file.size = f.size;
      build.AddFile(file);
      build.Count(f.size, 0, 1, 0);
    }
  };
  build.BeginDir("/top", 1);
  files({{"a.jpg", 4000}, {"b.txt", 2000}});
  build.BeginDir("docs", 1);
  files({{"c.pdf", 3000}, {"d.pdf", 1000}});
  build.EndDir();
  build.BeginDir("src", 1);
  files({{"e.cpp", 1500}, {"f.h", 500}});
  build.EndDir();
  build.EndDir();
  return tree;
}

// Four files of the same size in one directory: a grid of two by two.
std::shared_ptr<TScanTree> GridTree() {
  auto tree = std::make_shared<TScanTree>();
  TScanTreeBuilder build(*tree);
  build.BeginDir("/grid", 1);
  for (const char* name : {"1", "2", "3", "4"}) {
    TScanTree::File file;
    file.name = name;
    file.size = 100;
    build.AddFile(file);
    build.Count(100, 0, 1, 0);
  }
  build.EndDir();
  return tree;
}

TCountRules Rules() {
  TCountRules rules;
  rules.mask = faHidden;
  return rules;
}

// The name of a file, or "" for a directory.
std::string NameOf(const TScanTree& tree, Index dir, Index file) {
  std::string name;
  if (file == kNone) return name;
  tree.ForEachFile(dir, [&](Index index, const TScanTree::File& f) {
    if (index == file) name = f.name;
  });
  return name;
}

// The node of a file named `name`, or of directory `dir` when it is empty.
uint32_t NodeNamed(const TTreemapView& view, const TScanTree& tree, Index dir, const std::string& name) {
  const TTreemapLayout* layout = view.Layout();
  for (uint32_t n = 0; n < layout->nodes.size(); ++n) {
    const TTreemapNode& node = layout->nodes[n];
    if (node.dir != dir) continue;
    if (name.empty() ? node.kind == TTreemapKind::Dir : NameOf(tree, node.dir, node.file) == name) return n;
  }
  return TTreemapNode::kNoNode;
}

QPoint Centre(const TTreemapView& view, uint32_t node) { return view.NodeRect(node).center().toPoint(); }

}  // namespace

class TestTreemapView : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TTreemapView> view_;
  std::shared_ptr<TScanTree> tree_;

  bool WaitForLayout() {
    QSignalSpy ready(view_.get(), &TTreemapView::LayoutReady);
    while (view_->LayoutPending()) {
      if (!ready.wait(5000)) return false;
    }
    return view_->Layout() != nullptr;
  }

  void Show(std::shared_ptr<TScanTree> tree) {
    tree_ = std::move(tree);
    view_->SetTree(tree_, Rules());
    QVERIFY(WaitForLayout());
  }

 private slots:
  void initTestCase() { SetThousandSeparator(','); }

  void init() {
    view_ = std::make_unique<TTreemapView>();
    view_->resize(420, 320);
    view_->show();
    view_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view_.get()));
    Show(SampleTree());
  }

  void cleanup() { view_.reset(); }

  void accessibleNameAndEmptyMap() {
    TTreemapView empty;
    QCOMPARE(empty.accessibleName(), QStringLiteral("Map"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view_.get());
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->role(), QAccessible::Graphic);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Map"));
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, Centre(*view_, NodeNamed(*view_, *tree_, 0, "b.txt")));
    QVERIFY(accessible->text(QAccessible::Description).startsWith(QStringLiteral("/top/b.txt (Documents)")));
    QVERIFY(empty.Layout() == nullptr);
    QVERIFY(!empty.LayoutPending());
  }

  // Hover and click at the middle of each tile hit that tile: the status
  // text and tooltip name it, the click selects it.
  void hoverAndClickHitTheItem_data() {
    QTest::addColumn<int>("dir");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    QTest::newRow("a file of the top") << 0 << "a.jpg" << "/top/a.jpg (Images)  -  4,000 Bytes in 1 Files";
    QTest::newRow("a file of a subdirectory") << 1 << "d.pdf" << "/top/docs/d.pdf (Documents)  -  1,000 Bytes in 1 Files";
    QTest::newRow("code") << 2 << "e.cpp" << "/top/src/e.cpp (Code)  -  1,500 Bytes in 1 Files";
  }
  void hoverAndClickHitTheItem() {
    QFETCH(int, dir);
    QFETCH(QString, file);
    QFETCH(QString, text);
    const uint32_t node = NodeNamed(*view_, *tree_, static_cast<Index>(dir), file.toStdString());
    QVERIFY(node != TTreemapNode::kNoNode);
    const QPoint at = Centre(*view_, node);

    QSignalSpy hover(view_.get(), &TTreemapView::StatusTextChanged);
    QTest::mouseMove(view_.get(), at);
    QTRY_VERIFY(!hover.isEmpty());
    QVERIFY(hover.last().at(0).toString().startsWith(text));
    QCOMPARE(view_->NodeAt(at), node);

    QHelpEvent help(QEvent::ToolTip, at, view_->mapToGlobal(at));
    QApplication::sendEvent(view_.get(), &help);
    QVERIFY(QToolTip::text().startsWith(text.section(QStringLiteral("  -  "), 0, 0) + QLatin1Char('\n')));

    QSignalSpy selected(view_.get(), &TTreemapView::ItemSelected);
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, at);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).value<Index>(), static_cast<Index>(dir));
    QCOMPARE(NameOf(*tree_, dir, selected.at(0).at(1).value<Index>()), file.toStdString());
    QCOMPARE(view_->CurrentNode(), node);
    QVERIFY(view_->hasFocus());
    QVERIFY(view_->accessibleDescription().startsWith(text));

    QTest::mouseMove(view_.get(), QPoint(view_->width() / 2, view_->height() - 2));  // the legend
    QTRY_VERIFY(hover.last().at(0).toString().isEmpty());
  }

  // A click in a frame's margin selects the directory; a double click asks
  // for it to be sized, on a file for its directory; the right button
  // selects and asks for the popup, as Escape does.
  void directoriesDoubleClickAndPopup() {
    const uint32_t docs = NodeNamed(*view_, *tree_, 1, "");
    QVERIFY(docs != TTreemapNode::kNoNode);
    // A pixel of its left margin.
    const QRectF frame = view_->NodeRect(docs);
    QPoint margin(static_cast<int>(frame.left()) - 1, static_cast<int>(frame.center().y()));
    while (view_->NodeAt(margin) != docs && margin.x() < frame.left() + 2) margin.rx() += 1;
    QCOMPARE(view_->NodeAt(margin), docs);

    QSignalSpy selected(view_.get(), &TTreemapView::ItemSelected);
    QSignalSpy sizeInto(view_.get(), &TTreemapView::SizeIntoRequested);
    QTest::mouseDClick(view_.get(), Qt::LeftButton, {}, margin);
    QCOMPARE(selected.last().at(0).value<Index>(), Index{1});
    QCOMPARE(selected.last().at(1).value<Index>(), kNone);
    QCOMPARE(sizeInto.count(), 1);
    QCOMPARE(sizeInto.at(0).at(0).value<Index>(), Index{1});

    QTest::mouseDClick(view_.get(), Qt::LeftButton, {}, Centre(*view_, NodeNamed(*view_, *tree_, 2, "f.h")));
    QCOMPARE(sizeInto.last().at(0).value<Index>(), Index{2});

    QSignalSpy popup(view_.get(), &TTreemapView::PopupRequested);
    const QPoint at = Centre(*view_, NodeNamed(*view_, *tree_, 0, "b.txt"));
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view_->mapToGlobal(at));
    QApplication::sendEvent(view_.get(), &menu);
    QCOMPARE(popup.count(), 1);
    QCOMPARE(popup.at(0).at(0).toPoint(), view_->mapToGlobal(at));
    QCOMPARE(NameOf(*tree_, 0, selected.last().at(1).value<Index>()), std::string("b.txt"));
    // Escape asks for it at the current tile.
    QTest::keyClick(view_.get(), Qt::Key_Escape);
    QCOMPARE(popup.count(), 2);
    QCOMPARE(popup.at(1).at(0).toPoint(), view_->mapToGlobal(at));
  }

  // On a grid of two by two the arrows go round; at an edge they stay.
  void arrowsMoveToTheNeighbour() {
    Show(GridTree());
    view_->setFocus();
    const uint32_t first = view_->CurrentNode();
    QVERIFY(first != TTreemapNode::kNoNode);
    const QRectF start = view_->NodeRect(first);
    QSignalSpy selected(view_.get(), &TTreemapView::ItemSelected);
    QSignalSpy status(view_.get(), &TTreemapView::StatusTextChanged);
    // Move to the top left corner first.
    QTest::keyClick(view_.get(), Qt::Key_Left);
    QTest::keyClick(view_.get(), Qt::Key_Up);
    const QRectF corner = view_->NodeRect(view_->CurrentNode());
    QVERIFY(corner.left() <= start.left() && corner.top() <= start.top());
    struct Step {
      Qt::Key key;
      bool right, bottom;
    };
    for (const Step step : {Step{Qt::Key_Right, true, false}, Step{Qt::Key_Right, true, false},
                            Step{Qt::Key_Down, true, true}, Step{Qt::Key_Down, true, true},
                            Step{Qt::Key_Left, false, true}, Step{Qt::Key_Up, false, false}}) {
      QTest::keyClick(view_.get(), step.key);
      const QRectF r = view_->NodeRect(view_->CurrentNode());
      QCOMPARE(r.center().x() > view_->MapRect().center().x(), step.right);
      QCOMPARE(r.center().y() > view_->MapRect().center().y(), step.bottom);
      QCOMPARE(view_->accessibleDescription(), view_->Description(view_->CurrentNode(), true));
      QCOMPARE(status.last().at(0).toString(), view_->accessibleDescription());
    }
    QVERIFY(selected.count() >= 4);
    QCOMPARE(view_->CurrentNode(), NodeNamed(*view_, *tree_, 0, NameOf(*tree_, 0, view_->CurrentItem().file)));
  }

  // From any file, the arrows reach tiles, never the margin of a frame
  // around them or beside them.
  void arrowsFromAFileReachTiles() {
    const TTreemapLayout& layout = *view_->Layout();
    for (uint32_t n = 0; n < layout.nodes.size(); ++n) {
      if (layout.nodes[n].kind != TTreemapKind::File) continue;
      for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_Down, Qt::Key_Up}) {
        QTest::mouseClick(view_.get(), Qt::LeftButton, {}, Centre(*view_, n));
        QCOMPARE(view_->CurrentNode(), n);
        QTest::keyClick(view_.get(), key);
        const uint32_t at = view_->CurrentNode();
        QVERIFY2(layout.nodes[at].end == at + 1, qPrintable(view_->Description(n, true) + " to " + view_->Description(at, true)));
      }
    }
  }

  // Backspace climbs to the frame around, then the arrows move between
  // directories; Enter sizes the current one; at the top Backspace asks
  // for the parent.
  void backspaceClimbsAndEnterSizes() {
    view_->setFocus();
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, Centre(*view_, NodeNamed(*view_, *tree_, 1, "c.pdf")));
    QSignalSpy sizeInto(view_.get(), &TTreemapView::SizeIntoRequested);
    QSignalSpy sizeParent(view_.get(), &TTreemapView::SizeParentRequested);
    QTest::keyClick(view_.get(), Qt::Key_Return);
    QCOMPARE(sizeInto.last().at(0).value<Index>(), Index{1});
    QTest::keyClick(view_.get(), Qt::Key_Backspace);
    QCOMPARE(view_->CurrentItem().kind, TTreemapKind::Dir);
    QCOMPARE(view_->CurrentItem().dir, Index{1});
    // docs and src are the directories; the arrows reach src at this level.
    bool reachedSrc = false;
    for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Up}) {
      QTest::keyClick(view_.get(), key);
      const TTreemapView::TItem item = view_->CurrentItem();
      QVERIFY(item.kind == TTreemapKind::Dir || item.dir == 0);  // never a file inside a directory
      reachedSrc |= item.kind == TTreemapKind::Dir && item.dir == 2;
    }
    QVERIFY(reachedSrc);
    view_->SelectDir(2);
    QTest::keyClick(view_.get(), Qt::Key_Enter);
    QCOMPARE(sizeInto.last().at(0).value<Index>(), Index{2});
    QTest::keyClick(view_.get(), Qt::Key_Backspace);
    QCOMPARE(view_->CurrentItem().dir, Index{0});
    QCOMPARE(sizeParent.count(), 0);
    QTest::keyClick(view_.get(), Qt::Key_Backspace);
    QCOMPARE(sizeParent.count(), 1);
  }

  // A new size keeps the current item; areas by files differ from areas by
  // bytes; a new tree drops the old selection, unasked.
  void followsSizeMeasureAndTree() {
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, Centre(*view_, NodeNamed(*view_, *tree_, 2, "f.h")));
    const double bytesArea = view_->NodeRect(view_->CurrentNode()).width() * view_->NodeRect(view_->CurrentNode()).height();
    view_->resize(640, 200);
    QVERIFY(WaitForLayout());
    QCOMPARE(view_->Layout()->bounds.w, 640 * view_->devicePixelRatioF());
    QCOMPARE(NameOf(*tree_, view_->CurrentItem().dir, view_->CurrentItem().file), std::string("f.h"));

    view_->resize(420, 320);
    QVERIFY(WaitForLayout());
    view_->SetByFiles(true);
    QVERIFY(WaitForLayout());
    // By files each of the six files has a sixth of the map, less frames.
    const QRectF r = view_->NodeRect(view_->CurrentNode());
    QVERIFY(r.width() * r.height() > bytesArea * 2);
    QCOMPARE(view_->Layout()->nodes[0].files, 6);

    QSignalSpy selected(view_.get(), &TTreemapView::ItemSelected);
    Show(GridTree());
    QCOMPARE(view_->Layout()->nodes[0].bytes, 400);
    // With the focus, the first tile of the new tree is the current item.
    QCOMPARE(NameOf(*tree_, 0, view_->CurrentItem().file), std::string("1"));
    QCOMPARE(selected.count(), 0);
    view_->SetTree(nullptr, Rules());
    QVERIFY(view_->Layout() == nullptr);
  }

  // Hidden, the view lays out nothing and shows no picture of another
  // tree; shown, it lays out the tree given.
  void hiddenMapLaysOutOnlyWhenShown() {
    view_->hide();
    view_->SetTree(GridTree(), Rules());
    QVERIFY(view_->Layout() == nullptr);
    QTest::qWait(50);
    QVERIFY(view_->Layout() == nullptr);
    QVERIFY(view_->LayoutPending());
    view_->show();
    QVERIFY(WaitForLayout());
    QCOMPARE(view_->Layout()->nodes[0].bytes, 400);
  }
};

}  // namespace foldwise

QTEST_MAIN(foldwise::TestTreemapView)
#include "test_treemap_view.moc"
