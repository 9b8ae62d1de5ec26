// foldwise-measure: wall time and peak memory of commands, side by side.
//
//   foldwise-measure [--runs N] LABEL CMD [ARG...] [:: LABEL CMD [ARG...]]...
//
// Runs every command N times (default 5), taking turns so that a drift of
// the machine touches all of them alike. Each run is a fork + execvp with
// stdout on /dev/null; wall time is steady_clock around it, peak memory the
// child's ru_maxrss from wait4 (which also gives its user and system CPU
// time and its context switches, voluntary and not). Prints each run, then
// the median times and the median and maximum peak memory of every command,
// with their ratios to the first command, then the spread of its wall time
// (min, median, max, max/min), its median CPU time (user + system) and its
// median context switches.
//
// ru_maxrss is the largest resident set the child had, including the pages
// it shared with this program between fork and exec, so a few MiB is the
// floor of what it can show.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Command {
  std::string label;
  std::vector<char*> argv;  // null-terminated
  std::vector<double> ms;
  std::vector<double> userMs, sysMs;
  std::vector<long> rssKiB;
  std::vector<long> switches;  // ru_nvcsw + ru_nivcsw
  int failures = 0;
};

double Ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

// One run: wall milliseconds and peak RSS in KiB; false when the command
// could not run or exited with a failure.
bool RunOnce(Command& c) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(c.argv[0], c.argv.data());
    std::fprintf(stderr, "foldwise-measure: cannot run %s: %s\n", c.argv[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      std::exit(1);
    }
  }
  const auto end = std::chrono::steady_clock::now();
  c.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  c.userMs.push_back(Ms(usage.ru_utime));
  c.sysMs.push_back(Ms(usage.ru_stime));
  c.rssKiB.push_back(usage.ru_maxrss);
  c.switches.push_back(usage.ru_nvcsw + usage.ru_nivcsw);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: foldwise-measure [--runs N] LABEL CMD [ARG...] [:: LABEL CMD [ARG...]]...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int i = 1;
  if (i + 1 < argc && std::string_view(argv[i]) == "--runs") {
    runs = std::atoi(argv[i + 1]);
    if (runs < 1) Usage();
    i += 2;
  }
  std::vector<Command> commands;
  while (i < argc) {
    if (i + 1 >= argc) Usage();
    Command c;
    c.label = argv[i++];
    for (; i < argc && std::string_view(argv[i]) != "::"; ++i) c.argv.push_back(argv[i]);
    ++i;  // past "::"
    if (c.argv.empty()) Usage();
    c.argv.push_back(nullptr);
    commands.push_back(std::move(c));
  }
  if (commands.empty()) Usage();

  for (int r = 0; r < runs; ++r)
    for (Command& c : commands)
      if (!RunOnce(c)) ++c.failures;

  size_t width = 7;
  for (const Command& c : commands) width = std::max(width, c.label.size());
  const int w = static_cast<int>(width);
  for (const Command& c : commands) {
    std::printf("%-*s runs ms:", w, c.label.c_str());
    for (double ms : c.ms) std::printf(" %.1f", ms);
    std::printf("   peak KiB:");
    for (long kib : c.rssKiB) std::printf(" %ld", kib);
    if (c.failures > 0) std::printf("   (%d runs FAILED)", c.failures);
    std::printf("\n");
  }

  std::printf("\n%-*s %11s %9s %9s %9s %12s %9s %9s\n", w, "command", "median ms", "time x", "user ms", "sys ms",
              "median MiB", "max MiB", "memory x");
  const double firstMs = Median(commands[0].ms);
  const double firstKiB = static_cast<double>(Median(commands[0].rssKiB));
  for (const Command& c : commands) {
    const double ms = Median(c.ms);
    const long kib = Median(c.rssKiB);
    const long maxKiB = *std::max_element(c.rssKiB.begin(), c.rssKiB.end());
    std::printf("%-*s %11.1f %8.2fx %9.1f %9.1f %12.1f %9.1f %8.2fx\n", w, c.label.c_str(), ms, ms / firstMs,
                Median(c.userMs), Median(c.sysMs), kib / 1024.0, maxKiB / 1024.0, static_cast<double>(kib) / firstKiB);
  }

  std::printf("\n%-*s %9s %11s %9s %9s %9s %8s %12s\n", w, "command", "min ms", "median ms", "max ms", "max/min",
              "cpu ms", "cpu x", "switches");
  auto cpu = [](const Command& c) {
    std::vector<double> total;
    for (size_t r = 0; r < c.ms.size(); ++r) total.push_back(c.userMs[r] + c.sysMs[r]);
    return Median(total);
  };
  const double firstCpu = cpu(commands[0]);
  for (const Command& c : commands) {
    const auto [lo, hi] = std::minmax_element(c.ms.begin(), c.ms.end());
    const double cpuMs = cpu(c);
    std::printf("%-*s %9.1f %11.1f %9.1f %9.2f %9.1f %7.2fx %12ld\n", w, c.label.c_str(), *lo, Median(c.ms), *hi,
                *hi / *lo, cpuMs, firstCpu > 0 ? cpuMs / firstCpu : 0.0, Median(c.switches));
  }
  bool failed = false;
  for (const Command& c : commands) failed = failed || c.failures > 0;
  return failed ? 1 : 0;
}
