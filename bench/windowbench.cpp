// foldwise-windowbench: Start Sizing in the window against dirsize.
//
//   foldwise-windowbench [--runs N] [--click | --tree | --map] DIRSIZE TREE LEVELS [TREE LEVELS]...
//
// For each tree, takes turns N times (default 5) between dirsize with the
// same settings (a child process, stdout on /dev/null) and Start Sizing on
// a ready main window, then prints the median times and their ratio. Runs
// after a first warming run of each, so the cache is warm for both.
//
// Without --click the window's handler is called directly (the scan with
// its message processing, the sort, the labels and the filled list). With
// --click a mouse click goes to Start Sizing through the window system, and
// the time runs from the click's press to the moment the list has painted
// the result; the median of each step is printed too: the click until the
// run starts, the run itself, the run's end until the painted list.
//
// With --tree the window shows View > Tree, and each run is Start Sizing's
// handler called directly; printed are the medians of the run itself (Start
// Sizing unavailable to available again), of the run's end until the tree
// has painted the new tree, and of opening the top's largest directory
// until it has painted its rows, with the share of the run each takes; then
// the process's peak resident set and the kept tree's own storage.
//
// With --map the window, 1280 x 800, shows View > Map below the lines;
// printed are the medians of the run itself, of the run's end until the map
// has painted the new tree's layout (with the worker's own layout and paint
// times), and of a resize of the window by 40 pixels until the map has
// painted its new layout, with the share of the run each takes; then the
// map's size, its nodes' and picture's memory, the kept tree's storage and
// the process's peak resident set.
//
// With --responsive [--read-delay MS] (a DIRSIZE is still named, unused),
// each tree is sized twice in the window, View > Tree shown, every
// directory read slowed by MS milliseconds (the read hook; 0, the default:
// the disk as it is, for a tree on a slow device): first to its end, with
// a 10 ms timer of the window's thread whose largest lateness is printed
// (with the number of its ticks and of the times the tree view took a new
// tree), then stopped by an Escape key press halfway through that run's
// time, with the time from the Escape to the run's end (Start Sizing's
// return). FOLDWISE_BENCH_REMOUNT names a command run before each run (a
// remount of the tree's device, so that its reads are cold).
//
// The platform is offscreen unless QT_QPA_PLATFORM names another (run it
// under a display, with QT_QPA_PLATFORM=xcb, to see what a user sees).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "Aboutme.h"
#include "Application.h"
#include "DirSearch.h"
#include "Mainunit.h"
#include "ScanTreeView.h"
#include "TreemapView.h"
#include "Startup.h"
#include "ThousandSeparator.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double RunDirsize(const char* dirsize, const std::string& tree, const std::string& levels) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(dirsize, dirsize, "--levels", levels.c_str(), tree.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = Ms(start, Clock::now());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "foldwise-windowbench: dirsize failed on %s\n", tree.c_str());
    std::exit(1);
  }
  return ms;
}

void Prepare(const std::string& tree, const std::string& levels) {
  using namespace foldwise;
  Form1->Dir1->setText(QString::fromStdString(tree));
  Form1->Levels1->setText(QString::fromStdString(levels));
}

double RunWindow(const std::string& tree, const std::string& levels) {
  Prepare(tree, levels);
  const auto start = Clock::now();
  foldwise::Form1->Button1Click(foldwise::Form1->Button1);
  return Ms(start, Clock::now());
}

// The moments of one clicked run: Start Sizing made unavailable (the run
// begins) and available again (it ended), and the end of the window's
// first repaint after that which painted the results view (its flush to
// the screen included): the list, or with --tree the tree.
class ClickWatch : public QObject {
 public:
  Clock::time_point started, ended, painted;
  bool running = false, done = false, waitingForPaint = false, listPainted = false, repainting = false;
  QWidget* view = nullptr;  // the viewport whose paint counts
  // With --map: only a paint of a new layout counts, once it is ready.
  bool needLayout = false, layoutReady = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    using foldwise::Form1;
    if (watched == Form1 && event->type() == QEvent::UpdateRequest && waitingForPaint && !repainting) {
      // The repaint runs here, within this one event, so its end is seen.
      repainting = true;
      QCoreApplication::sendEvent(Form1, event);
      repainting = false;
      if (listPainted) {
        painted = Clock::now();
        waitingForPaint = false;
        done = true;
      }
      return true;
    }
    if (watched == Form1->Button1 && event->type() == QEvent::EnabledChange) {
      if (!Form1->Button1->isEnabled()) {
        started = Clock::now();
        running = true;
      } else if (running) {
        ended = Clock::now();
        running = false;
        waitingForPaint = true;
        listPainted = false;
      }
    } else if (watched == view && event->type() == QEvent::Paint && waitingForPaint &&
               (!needLayout || layoutReady)) {
      listPainted = true;
    }
    return false;
  }
};

struct ClickTimes {
  double total, toStart, run, toPaint;
};

ClickTimes ClickWindow(ClickWatch& watch, const std::string& tree, const std::string& levels) {
  using foldwise::Form1;
  Prepare(tree, levels);
  QCoreApplication::processEvents();
  watch.done = false;
  QWindow* window = Form1->windowHandle();
  const QPoint at = Form1->Button1->mapTo(Form1, Form1->Button1->rect().center());
  const auto press = Clock::now();
  QTest::mousePress(window, Qt::LeftButton, {}, at);
  QTest::mouseRelease(window, Qt::LeftButton, {}, at);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!watch.done && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  if (!watch.done) {
    std::fprintf(stderr, "foldwise-windowbench: the clicked run never painted its list\n");
    std::exit(1);
  }
  return {Ms(press, watch.painted), Ms(press, watch.started), Ms(watch.started, watch.ended),
          Ms(watch.ended, watch.painted)};
}

// Processes events until the watch has seen the view painted; false after
// a minute without.
bool WaitForPaint(ClickWatch& watch) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!watch.done && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  return watch.done;
}

struct TreeTimes {
  double run, toPaint, expand;
};

// One run shown in the tree: the run, its end until the tree painted, and
// the largest directory below the top opened until its rows painted.
TreeTimes TreeWindow(ClickWatch& watch, const std::string& tree, const std::string& levels) {
  using foldwise::Form1;
  Prepare(tree, levels);
  QCoreApplication::processEvents();
  watch.done = false;
  Form1->Button1Click(Form1->Button1);
  if (!WaitForPaint(watch)) {
    std::fprintf(stderr, "foldwise-windowbench: the tree was never painted after the run\n");
    std::exit(1);
  }
  TreeTimes times{Ms(watch.started, watch.ended), Ms(watch.ended, watch.painted), 0};
  foldwise::TScanTreeView* view = Form1->TreeView1;
  const QModelIndex top = view->model()->index(0, 0);
  const QModelIndex largest = view->model()->index(0, 0, top);  // sorted largest first
  if (largest.isValid() && view->model()->hasChildren(largest)) {
    watch.done = false;
    watch.listPainted = false;
    watch.waitingForPaint = true;
    const auto start = Clock::now();
    view->expand(largest);
    if (!WaitForPaint(watch)) {
      std::fprintf(stderr, "foldwise-windowbench: the opened directory was never painted\n");
      std::exit(1);
    }
    times.expand = Ms(start, watch.painted);
  }
  return times;
}

struct MapTimes {
  double run, toPaint, layout, render, resize;
};

// One run shown in the map: the run, its end until the map painted the new
// layout, and a resize of the window until the map painted again.
MapTimes MapWindow(ClickWatch& watch, const std::string& tree, const std::string& levels, int step) {
  using foldwise::Form1;
  Prepare(tree, levels);
  QCoreApplication::processEvents();
  watch.done = false;
  watch.layoutReady = false;
  Form1->Button1Click(Form1->Button1);
  if (!WaitForPaint(watch)) {
    std::fprintf(stderr, "foldwise-windowbench: the map was never painted after the run\n");
    std::exit(1);
  }
  foldwise::TTreemapView* map = Form1->TreemapView1;
  MapTimes times{Ms(watch.started, watch.ended), Ms(watch.ended, watch.painted), map->LastLayoutMs(),
                 map->LastRenderMs(), 0};
  watch.done = false;
  watch.layoutReady = false;
  watch.listPainted = false;
  watch.waitingForPaint = true;
  const auto start = Clock::now();
  Form1->resize(Form1->width() + step, Form1->height());
  if (!WaitForPaint(watch)) {
    std::fprintf(stderr, "foldwise-windowbench: the map was never painted after a resize\n");
    std::exit(1);
  }
  times.resize = Ms(start, watch.painted);
  return times;
}

// The offscreen platform warns each time the window's size hints change
// (every progress update); keep the figures readable.
void QuietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("does not support propagateSizeHints"))) return;
  if (text.contains(QLatin1String("XDG_RUNTIME_DIR"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

}  // namespace

// Before each responsive run: the command FOLDWISE_BENCH_REMOUNT names, if any.
void ColdStart() {
  if (const char* remount = std::getenv("FOLDWISE_BENCH_REMOUNT"); remount != nullptr && *remount != '\0') {
    if (std::system(remount) != 0) {
      std::fprintf(stderr, "foldwise-windowbench: %s failed\n", remount);
      std::exit(1);
    }
  }
}

struct ResponsiveTimes {
  double run = 0;       // the whole run, ms
  double lateness = 0;  // the largest lateness of a 10 ms timer, ms
  int ticks = 0;
  int treeRows = 0;     // the most rows the tree view showed below its top during the run
  double escape = -1;   // Escape to the run's end, ms (the stopped run)
};

// One run of `path` in the window; with `escapeAfter` >= 0, Escape is
// pressed that many ms after the start.
ResponsiveTimes Responsive(const std::string& path, const std::string& levels, double escapeAfter) {
  using foldwise::Form1;
  ResponsiveTimes t;
  Prepare(path, levels);
  ColdStart();
  Clock::time_point last{};
  Clock::time_point escaped{};
  const Clock::time_point start = Clock::now();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (!Form1->Sizing()) return;
    const Clock::time_point now = Clock::now();
    if (last != Clock::time_point{}) t.lateness = std::max(t.lateness, Ms(last, now) - 10);
    last = now;
    ++t.ticks;
    const auto& model = Form1->TreeView1->Model();
    if (model.Tree() != nullptr) t.treeRows = std::max(t.treeRows, model.rowCount(model.index(0, 0)));
    if (escapeAfter >= 0 && escaped == Clock::time_point{} && Ms(start, now) >= escapeAfter) {
      QTest::keyClick(Form1->ListBox1, Qt::Key_Escape);
      escaped = Clock::now();
    }
  });
  timer.start(10);
  Form1->Button1Click(Form1->Button1);
  const Clock::time_point end = Clock::now();
  t.run = Ms(start, end);
  if (escaped != Clock::time_point{}) t.escape = Ms(escaped, end);
  return t;
}

int main(int argc, char** argv) {
  int runs = 5;
  bool click = false;
  bool tree = false;
  bool map = false;
  bool responsive = false;
  int readDelay = 0;
  int first = 1;
  for (;;) {
    if (argc > first + 1 && std::strcmp(argv[first], "--runs") == 0) {
      runs = std::max(1, std::atoi(argv[first + 1]));
      first += 2;
    } else if (argc > first && std::strcmp(argv[first], "--click") == 0) {
      click = true;
      first += 1;
    } else if (argc > first && std::strcmp(argv[first], "--tree") == 0) {
      tree = true;
      first += 1;
    } else if (argc > first && std::strcmp(argv[first], "--map") == 0) {
      map = true;
      first += 1;
    } else if (argc > first && std::strcmp(argv[first], "--responsive") == 0) {
      responsive = true;
      first += 1;
    } else if (argc > first + 1 && std::strcmp(argv[first], "--read-delay") == 0) {
      readDelay = std::max(0, std::atoi(argv[first + 1]));
      first += 2;
    } else {
      break;
    }
  }
  if (argc - first < 3 || (argc - first - 1) % 2 != 0 || int{click} + int{tree} + int{map} + int{responsive} > 1) {
    std::fprintf(stderr, "usage: foldwise-windowbench [--runs N] [--click | --tree | --map | --responsive "
                         "[--read-delay MS]] DIRSIZE TREE LEVELS [TREE LEVELS]...\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qInstallMessageHandler(QuietOffscreen);
  int qtArgc = 1;
  foldwise::TApplication application(qtArgc, argv);
  application.SetTitle(QString::fromLatin1(foldwise::kApplicationTitle));
  application.CreateForm(foldwise::Form1);
  application.CreateForm(foldwise::AboutBox);
  foldwise::Form1->show();
  if (!QTest::qWaitForWindowExposed(foldwise::Form1)) {
    std::fprintf(stderr, "foldwise-windowbench: the window was never shown\n");
    return 1;
  }
  // dirsize is run with the C locale's separator; the window uses the same.
  foldwise::SetThousandSeparator(',');
  ClickWatch watch;
  foldwise::Form1->installEventFilter(&watch);
  foldwise::Form1->Button1->installEventFilter(&watch);
  if (tree) foldwise::Form1->ShowTree1->trigger();
  watch.view = tree ? foldwise::Form1->TreeView1->viewport() : foldwise::Form1->ListBox1->viewport();
  if (map) {
    foldwise::TTreemapView* mapView = foldwise::Form1->TreemapView1;
    foldwise::Form1->resize(1280, 800);
    foldwise::Form1->Map1->trigger();
    watch.view = mapView;
    watch.needLayout = true;
    QObject::connect(mapView, &foldwise::TTreemapView::LayoutReady, &watch, [&watch, mapView] {
      if (!mapView->LayoutPending()) watch.layoutReady = true;
    });
  }
  watch.view->installEventFilter(&watch);

  const char* dirsize = argv[first];
  if (responsive) {
    foldwise::Form1->ShowTree1->trigger();
    foldwise::SetDirectoryReadDelay(std::chrono::milliseconds(readDelay));
    std::printf("every directory read slowed by %d ms; a 10 ms timer of the window's thread during each run\n",
                readDelay);
    std::printf("%-40s %8s %10s %14s %7s %10s %14s\n", "tree", "levels", "run ms", "largest late", "ticks",
                "tree rows", "Escape to end");
    for (int i = first + 1; i + 1 < argc; i += 2) {
      const std::string path = argv[i];
      const std::string levels = argv[i + 1];
      for (int r = 0; r < runs; ++r) {
        const ResponsiveTimes whole = Responsive(path, levels, -1);
        const ResponsiveTimes stopped = Responsive(path, levels, whole.run / 2);
        std::printf("%-40s %8s %10.1f %11.1f ms %7d %10d %11.1f ms   (stopped run: largest late %.1f ms)\n",
                    path.c_str(), levels.c_str(), whole.run, whole.lateness, whole.ticks, whole.treeRows,
                    stopped.escape, stopped.lateness);
      }
    }
    return 0;
  }
  if (map) {
    std::printf("%-40s %8s %12s %10s %17s %15s %17s\n", "tree", "levels", "dirsize ms", "run ms", "to map painted",
                "(layout, paint)", "resize to painted");
    for (int i = first + 1; i + 1 < argc; i += 2) {
      const std::string path = argv[i];
      const std::string levels = argv[i + 1];
      RunDirsize(dirsize, path, levels);
      MapWindow(watch, path, levels, 40);
      std::vector<double> cli, run, toPaint, layout, render, resize;
      for (int r = 0; r < runs; ++r) {
        cli.push_back(RunDirsize(dirsize, path, levels));
        const MapTimes t = MapWindow(watch, path, levels, r % 2 == 0 ? -40 : 40);
        run.push_back(t.run);
        toPaint.push_back(t.toPaint);
        layout.push_back(t.layout);
        render.push_back(t.render);
        resize.push_back(t.resize);
      }
      const double r = Median(run);
      std::printf("%-40s %8s %12.1f %10.1f %8.1f ms %5.1f%%  (%5.1f, %5.1f) %8.1f ms %5.1f%%\n", path.c_str(),
                  levels.c_str(), Median(cli), r, Median(toPaint), 100 * Median(toPaint) / r, Median(layout),
                  Median(render), Median(resize), 100 * Median(resize) / r);
      const auto& kept = foldwise::Form1->KeptTree();
      const foldwise::TTreemapView* mapView = foldwise::Form1->TreemapView1;
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      std::printf("%-40s %8s   map %dx%d: %zu nodes, %.1f MiB with its picture; %zu files, kept tree %.1f MiB, "
                  "peak resident %.1f MiB so far\n",
                  "", "", mapView->MapRect().width(), mapView->MapRect().height(),
                  mapView->Layout() ? mapView->Layout()->nodes.size() : 0,
                  static_cast<double>(mapView->AllocatedBytes()) / 1048576, kept ? kept->FileCount() : 0,
                  kept ? static_cast<double>(kept->AllocatedBytes()) / 1048576 : 0.0,
                  static_cast<double>(usage.ru_maxrss) / 1024);
    }
    return 0;
  }
  if (tree) {
    std::printf("%-40s %8s %12s %10s %16s %14s\n", "tree", "levels", "dirsize ms", "run ms", "to tree painted",
                "open largest");
    for (int i = first + 1; i + 1 < argc; i += 2) {
      const std::string path = argv[i];
      const std::string levels = argv[i + 1];
      RunDirsize(dirsize, path, levels);
      TreeWindow(watch, path, levels);
      std::vector<double> cli, run, toPaint, expand;
      for (int r = 0; r < runs; ++r) {
        cli.push_back(RunDirsize(dirsize, path, levels));
        const TreeTimes t = TreeWindow(watch, path, levels);
        run.push_back(t.run);
        toPaint.push_back(t.toPaint);
        expand.push_back(t.expand);
      }
      const double r = Median(run);
      std::printf("%-40s %8s %12.1f %10.1f %8.1f ms %4.1f%% %8.1f ms %4.1f%%\n", path.c_str(), levels.c_str(),
                  Median(cli), r, Median(toPaint), 100 * Median(toPaint) / r, Median(expand),
                  100 * Median(expand) / r);
      const auto& kept = foldwise::Form1->KeptTree();
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      std::printf("%-40s %8s   %zu directories, %zu files; kept tree %.1f MiB, peak resident %.1f MiB so far\n", "",
                  "", kept ? kept->DirCount() : 0, kept ? kept->FileCount() : 0,
                  kept ? static_cast<double>(kept->AllocatedBytes()) / 1048576 : 0.0,
                  static_cast<double>(usage.ru_maxrss) / 1024);
    }
    return 0;
  }
  std::printf("%-40s %8s %12s %12s %7s\n", "tree", "levels", "dirsize ms", click ? "click ms" : "window ms",
              "ratio");
  for (int i = first + 1; i + 1 < argc; i += 2) {
    const std::string tree = argv[i];
    const std::string levels = argv[i + 1];
    RunDirsize(dirsize, tree, levels);
    std::vector<double> cli, window, toStart, run, toPaint;
    if (click) {
      ClickWindow(watch, tree, levels);
    } else {
      RunWindow(tree, levels);
    }
    for (int r = 0; r < runs; ++r) {
      cli.push_back(RunDirsize(dirsize, tree, levels));
      if (click) {
        const ClickTimes t = ClickWindow(watch, tree, levels);
        window.push_back(t.total);
        toStart.push_back(t.toStart);
        run.push_back(t.run);
        toPaint.push_back(t.toPaint);
      } else {
        window.push_back(RunWindow(tree, levels));
      }
    }
    const double c = Median(cli);
    const double w = Median(window);
    std::printf("%-40s %8s %12.1f %12.1f %7.2f   (%d lines)\n", tree.c_str(), levels.c_str(), c, w, w / c,
                foldwise::Form1->ListBox1->Items().Count());
    if (click) {
      std::printf("%-40s %8s   click to run %.1f ms, run %.1f ms, run's end to painted list %.1f ms\n", "", "",
                  Median(toStart), Median(run), Median(toPaint));
    }
  }
  return 0;
}
