// foldwise-windowbench: Start Sizing in the window against dirsize.
//
//   foldwise-windowbench [--runs N] DIRSIZE TREE LEVELS [TREE LEVELS]...
//
// For each tree, takes turns N times (default 5) between dirsize with the
// same settings (a child process, stdout on /dev/null) and Start Sizing on
// a ready main window (the offscreen platform, in this process: the scan
// with its message processing, the sort, the labels and the filled list),
// then prints the median times and their ratio. Runs after a first warming
// run of each, so the cache is warm for both.

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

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
#include "Mainunit.h"
#include "Startup.h"
#include "ThousandSeparator.h"

namespace {

using Clock = std::chrono::steady_clock;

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
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "foldwise-windowbench: dirsize failed on %s\n", tree.c_str());
    std::exit(1);
  }
  return ms;
}

double RunWindow(const std::string& tree, const std::string& levels) {
  using namespace foldwise;
  Form1->Dir1->setText(QString::fromStdString(tree));
  Form1->Levels1->setText(QString::fromStdString(levels));
  const auto start = Clock::now();
  Form1->Button1Click(Form1->Button1);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The offscreen platform warns each time the window's size hints change
// (every progress update); keep the figures readable.
void QuietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("does not support propagateSizeHints"))) return;
  if (text.contains(QLatin1String("XDG_RUNTIME_DIR"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
    runs = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  if (argc - first < 3 || (argc - first - 1) % 2 != 0) {
    std::fprintf(stderr, "usage: foldwise-windowbench [--runs N] DIRSIZE TREE LEVELS [TREE LEVELS]...\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(QuietOffscreen);
  int qtArgc = 1;
  foldwise::TApplication application(qtArgc, argv);
  application.SetTitle(QString::fromLatin1(foldwise::kApplicationTitle));
  application.CreateForm(foldwise::Form1);
  application.CreateForm(foldwise::AboutBox);
  foldwise::Form1->show();
  QCoreApplication::processEvents();
  // dirsize is run with the C locale's separator; the window uses the same.
  foldwise::SetThousandSeparator(',');

  const char* dirsize = argv[first];
  std::printf("%-40s %8s %12s %12s %7s\n", "tree", "levels", "dirsize ms", "window ms", "ratio");
  for (int i = first + 1; i + 1 < argc; i += 2) {
    const std::string tree = argv[i];
    const std::string levels = argv[i + 1];
    RunDirsize(dirsize, tree, levels);
    RunWindow(tree, levels);
    std::vector<double> cli, window;
    for (int r = 0; r < runs; ++r) {
      cli.push_back(RunDirsize(dirsize, tree, levels));
      window.push_back(RunWindow(tree, levels));
    }
    const double c = Median(cli);
    const double w = Median(window);
    std::printf("%-40s %8s %12.1f %12.1f %7.2f   (%d lines)\n", tree.c_str(), levels.c_str(), c, w, w / c,
                foldwise::Form1->ListBox1->Items().Count());
  }
  return 0;
}
