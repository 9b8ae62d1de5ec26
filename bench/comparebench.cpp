// foldwise-comparebench: how long comparing two saved reports takes, and
// the memory it needs.
//
//   foldwise-comparebench [N [REPS]]    reports of N directory lines (default
//                                       100,000), REPS runs each (default 3)
//
// Writes two reports of N lines from a fixed-seed generator in the text
// form (CR LF, as the window saves them) and the same two in JSON: the
// newer one has 2% of the directories gone, 2% new and 10% changed. Each
// run reads both files, compares them and makes the comparison's text in a
// fresh process of this program, so that its peak memory (the high-water
// mark of its resident set) is the comparison's and not the generator's.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Compare.h"
#include "FileWrite.h"
#include "Report.h"
#include "ResultLine.h"
#include "Rng.h"

using namespace foldwise;

namespace {

using foldwise::bench::Rng;

struct Entry {
  std::string path;
  int64_t bytes, files;
};

std::vector<Entry> MakeEntries(int count, Rng& rng) {
  static const char* const kCommon[] = {"src", "Documents", "build", "node_modules", "Photos", "2023", "backup"};
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string path = "/home/user/";
    const uint64_t depth = 1 + rng.Below(6);
    for (uint64_t d = 0; d < depth; ++d) {
      path += kCommon[rng.Below(std::size(kCommon))];
      path += '/';
    }
    // Every path its own.
    path += 'd';
    path += std::to_string(i);
    path += '/';
    entries.push_back({path, static_cast<int64_t>(rng.Below(uint64_t{1} << 36)), static_cast<int64_t>(rng.Below(50000))});
  }
  return entries;
}

void WriteText(const std::string& file, const std::vector<Entry>& entries) {
  std::string text;
  int64_t bytes = 0, files = 0;
  for (const Entry& e : entries) {
    text += DirectoryLine(e.bytes, e.files, e.path) + "\r\n";
    bytes += e.bytes;
    files += e.files;
  }
  text += SeparatorLine() + "\r\n" + SummaryLine(bytes, files) + "\r\n";
  WriteWholeFile(file, text);
}

void WriteJson(const std::string& file, const std::vector<Entry>& entries) {
  nlohmann::json lines = nlohmann::json::array();
  int64_t bytes = 0, files = 0;
  for (const Entry& e : entries) {
    lines.push_back({{"path", e.path}, {"bytes", e.bytes}, {"files", e.files}, {"kind", "tree"}});
    bytes += e.bytes;
    files += e.files;
  }
  const nlohmann::json report = {{"directory", "/home/user"},
                                 {"options", {{"levels", 1}}},
                                 {"lines", std::move(lines)},
                                 {"totals", {{"bytes", bytes}, {"files", files}}},
                                 {"complete", true}};
  WriteWholeFile(file, report.dump() + "\n");  // on one line, as dirsize writes it
}

struct Run {
  double ms = 0;
  long peakKb = 0;
  size_t changes = 0;
};

// The peak resident memory of this process since its start (VmHWM), in KiB.
long PeakKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The child's part: reads `before` and `now`, compares them and makes the
// text; writes its time, peak memory and number of change lines to `fd`.
int RunOnce(const char* before, const char* now, int fd) {
  const auto start = std::chrono::steady_clock::now();
  const TComparison c = Compare(ReadReportFile(before), ReadReportFile(now));
  const std::vector<std::string> text = ComparisonLines(c);
  Run run;
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run.changes = c.lines.size();
  run.peakKb = PeakKb();
  if (write(fd, &run, sizeof run) != static_cast<ssize_t>(sizeof run)) return 1;
  return text.empty() ? 1 : 0;
}

// Runs the comparison in a fresh process of this program, so that its peak
// memory holds nothing of the generator's.
Run Measure(const std::string& before, const std::string& now) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execl("/proc/self/exe", "foldwise-comparebench", "--run", before.c_str(), now.c_str(), fd.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  Run run;
  const bool got = read(fds[0], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the comparison failed\n");
    std::exit(1);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_NUMERIC, "C");
  if (argc == 5 && std::string(argv[1]) == "--run") return RunOnce(argv[2], argv[3], std::atoi(argv[4]));
  const int count = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  if (count < 10 || reps < 1) {
    std::fprintf(stderr, "usage: foldwise-comparebench [N [REPS]]\n");
    return 2;
  }

  Rng rng(0x636f6d7061726521ull);
  const std::vector<Entry> before = MakeEntries(count, rng);
  std::vector<Entry> now;
  now.reserve(before.size());
  for (const Entry& e : before) {
    const uint64_t roll = rng.Below(100);
    if (roll < 2) continue;  // gone
    Entry changed = e;
    if (roll < 12) {
      changed.bytes += static_cast<int64_t>(rng.Below(1u << 24));
      changed.files += 1;
    }
    now.push_back(std::move(changed));
  }
  std::vector<Entry> added = MakeEntries(count / 50, rng);
  for (Entry& e : added) e.path.insert(0, "/new");
  now.insert(now.end(), added.begin(), added.end());

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("foldwise-comparebench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string beforeText = dir / "before.txt", nowText = dir / "now.txt";
  const std::string beforeJson = dir / "before.json", nowJson = dir / "now.json";
  WriteText(beforeText, before);
  WriteText(nowText, now);
  WriteJson(beforeJson, before);
  WriteJson(nowJson, now);

  std::printf("comparing a report of %d lines with one of %zu lines; median of %d runs\n", count, now.size(), reps);
  std::printf("%-6s %12s %10s %16s %12s\n", "form", "file MB", "ms", "peak memory MB", "changes");
  const struct {
    const char* name;
    std::string before, now;
  } forms[] = {{"text", beforeText, nowText}, {"json", beforeJson, nowJson}};
  for (const auto& form : forms) {
    std::vector<Run> runs;
    for (int r = 0; r < reps; ++r) runs.push_back(Measure(form.before, form.now));
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
    const Run& median = runs[runs.size() / 2];
    const double mb = static_cast<double>(std::filesystem::file_size(form.before) + std::filesystem::file_size(form.now)) / 1e6;
    std::printf("%-6s %12.1f %10.1f %16.1f %12zu\n", form.name, mb, median.ms,
                static_cast<double>(median.peakKb) / 1024.0, median.changes);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
