// foldwise-historybench: what the history of sizings costs.
//
//   foldwise-historybench [--levels N] [--runs N] [--folder DIR] DIRECTORY
//
// Sizes DIRECTORY once as dirsize does (levels 1 unless --levels, "*.*",
// types normal, the default threads), then, in a history made below
// --folder (default: the system's temporary directory) and removed after:
//   store   the run stored N times (default 21) as dirsize --history stores
//           it: its JSON report written, fsynced and renamed, the folder
//           fsynced, the oldest dropped beyond 100;
//   list    the key's 100 runs listed with their totals (each read whole);
//   load    the newest run read back as a report, and all 100 one by one;
//   chart   what the history window does on opening: the 100 runs listed
//           as points, the first and the last read back and the ten
//           directories that grew most between them found.
// Prints the report's size and lines, the run's time, and for each the
// median, min and max in milliseconds.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DirectorySizing.h"
#include "History.h"
#include "HistoryChart.h"
#include "ReportFormats.h"

using namespace foldwise;

namespace {

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: foldwise-historybench [--levels N] [--runs N] [--folder DIR] DIRECTORY\n");
  std::exit(2);
}

int Count(const char* text, int low, int high) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) Usage();
  return static_cast<int>(value);
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times `body` `runs` times; prints the median, min and max.
void Time(const char* label, int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    ms.push_back(Ms(std::chrono::steady_clock::now() - start));
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s median %9.2f ms   min %9.2f   max %9.2f   (%d runs)\n", label, ms[ms.size() / 2], ms.front(),
              ms.back(), runs);
}

}  // namespace

int main(int argc, char** argv) {
  int levels = 1, runs = 21;
  std::string base = std::filesystem::temp_directory_path().string();
  std::string directory;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--levels" && i + 1 < argc) {
      levels = Count(argv[++i], 0, 100000);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = Count(argv[++i], 1, 1000);
    } else if (arg == "--folder" && i + 1 < argc) {
      base = argv[++i];
    } else if (directory.empty() && !arg.starts_with("--")) {
      directory = arg;
    } else {
      Usage();
    }
  }
  if (directory.empty()) Usage();

  std::string folder = base + "/foldwise-historybench-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  int code = 0;
  try {
    static TDirectorySizing& sizing = *new TDirectorySizing;
    sizing.SetDirectory(directory);
    sizing.SetLevelsToShow(levels);
    const auto started = std::chrono::steady_clock::now();
    sizing.SetStartSizing(true);
    const double sized = Ms(std::chrono::steady_clock::now() - started);
    const std::vector<TSkipped> unreadable;
    size_t reportBytes = 0;
    WriteJsonReport(sizing, unreadable, [&reportBytes](std::string_view block) {
      reportBytes += block.size();
      return true;
    });
    std::printf("%s, levels %d: %lld bytes in %lld files, %zu directory lines, a report of %.1f KiB; sized in %.0f ms\n",
                directory.c_str(), levels, static_cast<long long>(sizing.TotDirSizes()),
                static_cast<long long>(sizing.TotDirFiles()), static_cast<size_t>(sizing.ResultList().Count()) - 2,
                static_cast<double>(reportBytes) / 1024.0, sized);

    const THistory history(folder + "/history");
    const THistoryKey key = HistoryKeyOf(sizing);
    Time("store a run", runs, [&] {
      history.Store(key, std::chrono::system_clock::now(), sizing, unreadable, kDefaultHistoryKeep);
    });
    while (history.List(key).runs.size() < kDefaultHistoryKeep)
      history.Store(key, std::chrono::system_clock::now(), sizing, unreadable, kDefaultHistoryKeep);
    size_t listed = 0;
    const int reads = std::max(1, std::min(runs, 5));
    Time("list 100 runs with their totals", reads, [&] { listed = history.List(key).runs.size(); });
    std::vector<std::string> skipped;
    Time("load the newest run", runs, [&] { history.Load(key, 1, skipped); });
    const THistoryListing listing = history.List(key);
    size_t lines = 0;
    Time("load all 100 runs", reads, [&] {
      lines = 0;
      for (const THistoryRun& run : listing.runs) lines += THistory::LoadRun(run).lines.size();
    });
    Time("chart: points and top growers", reads, [&] {
      const std::vector<THistoryPoint> points = HistoryPoints(history.List(key));
      const TPointChoice choice = FirstAndLast(points.size());
      const auto run = [&points](size_t at) { return THistoryRun{points[at].file, points[at].time, 0, 0, true}; };
      TopGrowers(THistory::LoadRun(run(choice.from)), THistory::LoadRun(run(choice.to)));
    });
    if (listed != kDefaultHistoryKeep || !skipped.empty() || lines != listing.runs.size() * (sizing.ResultList().Count() - 2u)) {
      std::fprintf(stderr, "the history did not read back whole: %zu runs, %zu lines\n", listed, lines);
      code = 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    code = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return code;
}
