#pragma once
// What the history's chart shows: a point per stored run (its time and
// totals), the two points it compares, and the directories that grew most
// between them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "History.h"
#include "Report.h"

namespace foldwise {

// A stored run on the chart.
struct THistoryPoint {
  THistoryTime time;
  int64_t bytes = 0, files = 0;
  bool complete = false;
  std::string file;  // the run's file, to load its lines
};

// The runs of a listing as points, oldest first (a listing is newest
// first). Runs of the same time keep their listing's order reversed.
std::vector<THistoryPoint> HistoryPoints(const THistoryListing& listing);

// The two points compared: indexes into the points, from <= to.
struct TPointChoice {
  size_t from = 0, to = 0;
  bool operator==(const TPointChoice&) const = default;
};

// The first and the last of `count` points (both 0 for none or one).
TPointChoice FirstAndLast(size_t count);

// The point nearest in time to `time` (the older of two as near); 0 for
// no points.
size_t NearestPoint(const std::vector<THistoryPoint>& points, THistoryTime time);

// The choice after the point `clicked` was picked: a point before the
// first chosen becomes the first, one after the last the last, and one
// between them moves the chosen point nearer to it in time (the last when
// both are as near), so that the first stays before the last.
TPointChoice PickPoint(const std::vector<THistoryPoint>& points, TPointChoice choice, size_t clicked);

// A directory line that grew between two runs.
struct TGrowth {
  std::string path;  // as the runs' reports give it
  int64_t oldBytes = 0, oldFiles = 0;  // 0 for a directory new since then
  int64_t newBytes = 0, newFiles = 0;
  bool added = false;  // the earlier run had no line for it

  int64_t Bytes() const { return newBytes - oldBytes; }
  int64_t Files() const { return newFiles - oldFiles; }
};

inline constexpr size_t kTopGrowers = 10;

// The `count` directory lines whose bytes grew most from `from` to `to`,
// most growth first (the same growth by path); lines that shrank or stayed
// are left out, and lines match by path as Compare matches them.
std::vector<TGrowth> TopGrowers(const TSizingReport& from, const TSizingReport& to, size_t count = kTopGrowers);

}  // namespace foldwise
