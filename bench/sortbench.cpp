// foldwise-sortbench: how long sorting result lines takes.
//
//   foldwise-sortbench [N [REPS]]     N lines (default 100,000), REPS runs
//                                     per case (default 3)
//
// Builds N directory lines from a fixed-seed generator: byte counts spread
// over eleven decades (up to about 10^11), file counts over six, paths of one
// to eight components of mixed names. For each key (size, files, name) and
// each direction it times what a sizing does after the scan: copy the lines
// into a fresh TSortableList, set key and direction, Sort. The collation
// and thousands separator are the user's, from the environment.

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Rng.h"

#include "ResultLine.h"
#include "SortableList.h"
#include "TextCompare.h"
#include "ThousandSeparator.h"

using namespace foldwise;

namespace {

using foldwise::bench::Rng;


// A count spread evenly over `decades` powers of ten, zero now and then:
// many small values that repeat, few large ones.
int64_t SpreadCount(Rng& rng, double decades) {
  if (rng.Below(20) == 0) return 0;
  return static_cast<int64_t>(std::pow(10.0, rng.Unit() * decades));
}

std::string RandomComponent(Rng& rng) {
  static const char* const kCommon[] = {"src", "Documents", "build", "node_modules", "Photos", "2023",
                                        "backup", "Übersicht", "café", "tmp", "lib", "share"};
  if (rng.Below(3) == 0) return kCommon[rng.Below(std::size(kCommon))];
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.";
  std::string name;
  const uint64_t length = 1 + rng.Below(rng.Below(8) == 0 ? 60 : 14);
  for (uint64_t i = 0; i < length; ++i) name += kChars[rng.Below(sizeof kChars - 1)];
  return name;
}

std::vector<std::string> MakeLines(int count) {
  Rng rng(0x736f727462656e63ull);
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string path = "/home/user/";
    const uint64_t depth = 1 + rng.Below(8);
    for (uint64_t d = 0; d < depth; ++d) path += RandomComponent(rng) + "/";
    lines.push_back(DirectoryLine(SpreadCount(rng, 11.0), SpreadCount(rng, 6.0), path));
  }
  return lines;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Lines out of order for the key and direction; 0 when the sort is right.
int Misordered(TSortableList& list) {
  int bad = 0;
  for (int i = 1; i < list.Count(); ++i)
    if (list.DirectedCompare(i - 1, i) > 0) ++bad;
  return bad;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");  // the figures below print with a plain "."
  const int count = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  if (count < 2 || reps < 1) {
    std::fprintf(stderr, "usage: foldwise-sortbench [N [REPS]]\n");
    return 2;
  }

  const std::vector<std::string> lines = MakeLines(count);
  std::string collation = TextCollationLocale();
  if (collation.empty()) collation = "root";
  std::printf("sorting %d directory lines; collation %s, thousands separator '%c'; median of %d runs\n", count,
              collation.c_str(), ThousandSeparator(), reps);
  std::printf("%-6s %-11s %10s %10s %10s\n", "key", "direction", "total ms", "copy ms", "sort ms");

  static const char* const kKeys[] = {"size", "files", "name"};
  bool allOrdered = true;
  for (int key = 1; key <= 3; ++key) {
    for (bool ascending : {true, false}) {
      std::vector<double> copyMs, sortMs, totalMs;
      for (int r = 0; r < reps; ++r) {
        const auto start = std::chrono::steady_clock::now();
        TSortableList list(false);
        for (const std::string& line : lines) list.Add(line);
        const auto copied = std::chrono::steady_clock::now();
        list.SetSortKey(key);
        list.SetAscending(ascending);
        list.Sort();
        const auto sorted = std::chrono::steady_clock::now();
        copyMs.push_back(Ms(copied - start));
        sortMs.push_back(Ms(sorted - copied));
        totalMs.push_back(Ms(sorted - start));
        if (r == 0 && Misordered(list) != 0) {
          std::printf("  %s %s: %d lines out of order\n", kKeys[key - 1], ascending ? "ascending" : "descending",
                      Misordered(list));
          allOrdered = false;
        }
      }
      auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
      };
      std::printf("%-6s %-11s %10.1f %10.1f %10.1f\n", kKeys[key - 1], ascending ? "ascending" : "descending",
                  median(totalMs), median(copyMs), median(sortMs));
    }
  }
  std::printf(allOrdered ? "every sort checked in order\n" : "SOME SORTS OUT OF ORDER\n");
  return allOrdered ? 0 : 1;
}
