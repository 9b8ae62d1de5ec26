// The window's sizing on a thread of its own, on a tree whose every
// directory read takes 50 ms (the read hook): the window's event loop stays
// responsive, Escape ends the run at once, a modal dialog does not hold the
// run, closing during a run ends it and closes the window, and what a run
// changes in the window is undone at its end.
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>

#include "Application.h"
#include "DirSearch.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "Mainunit.h"
#include "ScanTreeModel.h"
#include "ScanTreeView.h"
#include "TreemapView.h"
#include "MessageDlg.h"

using namespace foldwise;
using foldwise::test::TempTree;
using foldwise::test::WhenModal;

namespace {

constexpr auto kReadDelay = std::chrono::milliseconds(50);
// A chain of lone directories is read on one thread, whatever the threads:
// about 40 × 50 ms = 2 s for the whole run.
constexpr int kDepth = 40;
// The margins of time, several times wider under the sanitizers, which
// slow every step of the window and of the run.
#ifdef FOLDWISE_SANITIZED
constexpr int kSlower = 3;
#else
constexpr int kSlower = 1;
#endif
constexpr qint64 kMostLate = 50 * kSlower;    // a 10 ms timer, late by at most
constexpr qint64 kEscapeToEnd = 100 * kSlower;  // Escape or a close request to the run's end

void StartSizing(const std::string& dir) {
  Form1->Dir1->setText(QString::fromStdString(dir));
  Form1->Levels1->setText("1");
  Form1->Button1->click();
}

// Calls `act` from the window's event loop every `periodMs` while a run
// goes on (and once after it, where it learns the run has ended).
QTimer* Every(int periodMs, std::function<void()> act) {
  auto* timer = new QTimer(Form1);
  QObject::connect(timer, &QTimer::timeout, timer, std::move(act));
  timer->start(periodMs);
  return timer;
}

int64_t ShownFiles() { return Form1->TotFilesLabel->text().remove(',').toLongLong(); }

}  // namespace

class TestSizingThread : public QObject {
  Q_OBJECT

  TempTree tree_;
  std::string chain_;

 private slots:
  void initTestCase() {
    QVERIFY(foldwise::test::ShowMainWindow());
    chain_ = tree_.Path("chain");
    QVERIFY(test::MakeChain(chain_, "d", kDepth));
  }

  void init() { SetDirectoryReadDelay(kReadDelay); }
  void cleanup() { SetDirectoryReadDelay(std::chrono::microseconds(0)); }

  // A 10 ms timer of the window's thread is never more than 50 ms late
  // while the run waits on its reads, and the totals count up meanwhile.
  void eventLoopStaysResponsive() {
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    qint64 latest = 0;
    int ticks = 0;
    bool cursorOnResultsOnly = false;
    bool greyed = false;
    QList<int64_t> counts;
    QTimer* timer = Every(10, [&] {
      if (!Form1->Sizing()) return;
      const qint64 now = clock.elapsed();
      if (last >= 0) latest = std::max(latest, now - last - 10);
      last = now;
      ++ticks;
      if (ticks == 5) {
        cursorOnResultsOnly = QGuiApplication::overrideCursor() == nullptr &&
                              Form1->ViewStack->cursor().shape() == Qt::WaitCursor &&
                              Form1->cursor().shape() != Qt::WaitCursor;
        greyed = Form1->ListBox1->palette().color(QPalette::Active, QPalette::Text) ==
                 Form1->ListBox1->palette().color(QPalette::Disabled, QPalette::Text);
      }
      if (counts.isEmpty() || counts.back() != ShownFiles()) counts << ShownFiles();
    });
    StartSizing(chain_);
    delete timer;
    QVERIFY2(ticks > 50, qPrintable(QString::number(ticks)));
    QVERIFY2(latest <= kMostLate, qPrintable(QStringLiteral("a 10 ms timer came %1 ms late").arg(latest)));
    QVERIFY(cursorOnResultsOnly);
    QVERIFY(greyed);
    // The totals rose with the progress, and came to the run's own.
    QVERIFY2(counts.size() > 3, qPrintable(QString::number(counts.size())));
    QCOMPARE(Form1->DirectorySizing1->TotDirFiles(), int64_t{kDepth + 1});
    QCOMPARE(ShownFiles(), int64_t{kDepth + 1});
    QVERIFY(Form1->ViewStack->cursor().shape() != Qt::WaitCursor);
    QVERIFY(Form1->ListBox1->palette().color(QPalette::Active, QPalette::Text) !=
            Form1->ListBox1->palette().color(QPalette::Disabled, QPalette::Text));
    QVERIFY(Form1->Button1->isEnabled() && Form1->OpenScan1->isEnabled());
  }

  // Escape, pressed once the run has counted something, ends it within
  // 100 ms, with the texts of an interrupted run.
  void escapeEndsTheRunAtOnce() {
    QElapsedTimer sinceEscape;
    bool commandsOff = false;
    QTimer* timer = Every(10, [&] {
      if (!Form1->Sizing() || sinceEscape.isValid() || ShownFiles() < 3) return;
      commandsOff = !Form1->Button1->isEnabled() && !Form1->OpenScan1->isEnabled() &&
                    !Form1->ExportScan1->isEnabled();
      Form1->ListBox1->setFocus();
      QTest::keyClick(Form1->ListBox1, Qt::Key_Escape);
      sinceEscape.start();
    });
    StartSizing(chain_);
    const qint64 took = sinceEscape.isValid() ? sinceEscape.elapsed() : -1;
    delete timer;
    QVERIFY(commandsOff);
    QVERIFY2(took >= 0 && took <= kEscapeToEnd, qPrintable(QStringLiteral("Escape to the run's end: %1 ms").arg(took)));
    QCOMPARE(Form1->DirectorySizing1->ResultString(), std::string(kInterruptedText));
    QVERIFY(Form1->StatusText->text().startsWith(kInterruptedText));
    QCOMPARE(Form1->ListBox1->Items().Count(), 0);
    QVERIFY(QApplication::activePopupWidget() == nullptr);
    QVERIFY(!StopSizing);
    // The tree and the map keep what was counted, marked incomplete; the
    // lines' commands have no tree.
    const auto& stopped = Form1->TreeView1->Model().Tree();
    QVERIFY(stopped != nullptr && stopped->Origin().incomplete);
    QCOMPARE(stopped->DirAt(TScanTree::kTop).files, Form1->DirectorySizing1->TotDirFiles());
    QVERIFY(Form1->TreemapView1->Tree() == stopped);
    const QModelIndex top = Form1->TreeView1->Model().index(0, TScanTreeModel::NameColumn);
    QVERIFY(top.data().toString().startsWith("(incomplete) "));
    QVERIFY(Form1->KeptTree() == nullptr);
    QVERIFY(!Form1->ExportScan1->isEnabled() && !Form1->LargestFiles1->isEnabled());
  }

  // A message box opened during the run does not hold it: the counts go
  // on rising behind it, and the run ends while it is still open.
  void modalDialogDoesNotHoldTheRun() {
    int64_t atOpen = -1;
    int64_t atClose = -1;
    bool endedBehindIt = false;
    bool opened = false;
    QTimer* timer = Every(10, [&] {
      if (opened || !Form1->Sizing() || ShownFiles() < 2) return;
      opened = true;
      WhenModal([&](QWidget* box) {
        atOpen = ShownFiles();
        // Closed once the run is over, or after 10 s at the latest.
        auto* watch = new QTimer(box);
        auto* clock = new QElapsedTimer;
        clock->start();
        QObject::connect(watch, &QTimer::timeout, box, [&, box, watch, clock] {
          if (Form1->Sizing() && clock->elapsed() < 10000) return;
          watch->stop();
          delete clock;
          atClose = ShownFiles();
          endedBehindIt = !Form1->Sizing();
          static_cast<QMessageBox*>(box)->done(QMessageBox::Ok);
        });
        watch->start(20);
      });
      MessageDlg(QStringLiteral("During the run"), TMsgDlgType::mtInformation);
    });
    StartSizing(chain_);
    delete timer;
    QVERIFY(opened);
    QVERIFY2(atOpen >= 0 && atClose > atOpen, qPrintable(QStringLiteral("%1 then %2").arg(atOpen).arg(atClose)));
    QVERIFY(endedBehindIt);
    QCOMPARE(Form1->DirectorySizing1->TotDirFiles(), int64_t{kDepth + 1});
    QVERIFY(Form1->StatusText->text().startsWith("Sized in "));
  }

  // With View > Tree, the tree fills in as the run goes: the top's count
  // grows with it; at the end the run's own tree is shown.
  void treeFillsInDuringTheRun() {
    TempTree wide;
    for (int i = 0; i < 12; ++i) wide.MakeFile("w/d" + std::to_string(i) + "/f", 10);
    Form1->DirectorySizing1->SetThreads(1);  // one directory every 50 ms
    Form1->ShowTree1->setChecked(true);
    QList<int64_t> topFiles;
    QSet<const TScanTree*> shownDuring;
    QTimer* timer = Every(10, [&] {
      if (!Form1->Sizing()) return;
      const auto& shown = Form1->TreeView1->Model().Tree();
      if (shown == nullptr) return;
      shownDuring << shown.get();
      const int64_t files = shown->DirAt(TScanTree::kTop).files;
      if (topFiles.isEmpty() || topFiles.back() != files) topFiles << files;
    });
    StartSizing(wide.Path("w"));
    delete timer;
    Form1->ShowLines1->setChecked(true);
    Form1->DirectorySizing1->SetThreads(DefaultThreads());
    // Never the tree the run was building (alive all along, so no other
    // tree had its address): the window reads only its own copy.
    QVERIFY(!shownDuring.isEmpty() && !shownDuring.contains(Form1->KeptTree().get()));
    // Counts that rose with the run, up to the whole.
    QVERIFY2(topFiles.size() >= 3, qPrintable(QString::number(topFiles.size())));
    QVERIFY(std::is_sorted(topFiles.begin(), topFiles.end()));
    QVERIFY(topFiles.front() < 12 && topFiles.back() <= 12);
    QVERIFY(Form1->TreeView1->Model().Tree() == Form1->KeptTree());
    QCOMPARE(Form1->KeptTree()->DirAt(TScanTree::kTop).files, int64_t{12});
  }

  // Closing the window during the run stops it; the window closes once the
  // run's end is shown, and its thread is done.
  void closingDuringARunEndsIt() {
    QElapsedTimer sinceClose;
    QTimer* timer = Every(10, [&] {
      if (!Form1->Sizing() || sinceClose.isValid() || ShownFiles() < 2) return;
      Form1->close();
      sinceClose.start();
    });
    StartSizing(chain_);
    delete timer;
    QVERIFY(sinceClose.isValid());
    QVERIFY2(sinceClose.elapsed() <= kEscapeToEnd, qPrintable(QString::number(sinceClose.elapsed())));
    QCOMPARE(Form1->DirectorySizing1->ResultString(), std::string(kInterruptedText));
    QVERIFY(!Form1->SizingThread1->Running());
    QTRY_VERIFY(!Form1->isVisible());
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
  }
};

int main(int argc, char** argv) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  TApplication application(argc, argv);
  TestSizingThread test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_sizing_thread.moc"
