/*
 * Turns a listing of stored runs into points in ascending time, then works out which two are
 * compared and which directories grew between two reports. NearestPoint and PickPoint rely on that
 * order, taking a lower index for an older run. TopGrowers needs no points, only the two loaded
 * reports.
 */
#include "HistoryChart.h"

#include <algorithm>

#include "Compare.h"

namespace foldwise {

std::vector<THistoryPoint> HistoryPoints(const THistoryListing& listing) {
  std::vector<THistoryPoint> points;
  points.reserve(listing.runs.size());
  for (auto run = listing.runs.rbegin(); run != listing.runs.rend(); ++run) {
    points.push_back({run->time, run->bytes, run->files, run->complete, run->file});
  }
  // A listing sorts by file name, which is by time; a run named by hand
  // out of that order is still put in its place.
  std::stable_sort(points.begin(), points.end(),
                   [](const THistoryPoint& a, const THistoryPoint& b) { return a.time < b.time; });
  return points;
}

// Without the test for zero, count - 1 would wrap round to the largest size_t.
TPointChoice FirstAndLast(size_t count) { return {0, count == 0 ? 0 : count - 1}; }

size_t NearestPoint(const std::vector<THistoryPoint>& points, THistoryTime time) {
  size_t best = 0;
  for (size_t i = 1; i < points.size(); ++i) {
    const auto distance = [&](size_t at) {
      return points[at].time < time ? time - points[at].time : points[at].time - time;
    };
    // The strict comparison keeps the lower index on a tie: with points at 10 and 20, a time of 15
    // gives the one at 10.
    if (distance(i) < distance(best)) best = i;
  }
  return best;
}

TPointChoice PickPoint(const std::vector<THistoryPoint>& points, TPointChoice choice, size_t clicked) {
  if (clicked >= points.size()) return choice;
  if (clicked < choice.from) {
    choice.from = clicked;
  } else if (clicked > choice.to) {
    choice.to = clicked;
  } else {
    const THistoryTime at = points[clicked].time;
    // With points at 0, 30 and 100 and the outer two chosen, picking the middle one compares 30
    // with 70 and moves the first.
    if (at - points[choice.from].time < points[choice.to].time - at) {
      choice.from = clicked;
    } else {
      choice.to = clicked;
    }
  }
  return choice;
}

std::vector<TGrowth> TopGrowers(const TSizingReport& from, const TSizingReport& to, size_t count) {
  const TComparison comparison = Compare(from, to);
  std::vector<TGrowth> grown;
  for (const TChangeLine& line : comparison.lines) {
    if (line.Bytes() <= 0) continue;
    grown.push_back({line.path, line.oldBytes, line.oldFiles, line.newBytes, line.newFiles,
                     line.change == TChangeKind::New});
  }
  const auto more = [](const TGrowth& a, const TGrowth& b) {
    // Neither sort below is stable, so the path settles equal growth and keeps the result
    // repeatable.
    return a.Bytes() != b.Bytes() ? a.Bytes() > b.Bytes() : a.path < b.path;
  };
  if (grown.size() > count) {
    std::partial_sort(grown.begin(), grown.begin() + static_cast<std::ptrdiff_t>(count), grown.end(), more);
    grown.resize(count);
  } else {
    std::sort(grown.begin(), grown.end(), more);
  }
  return grown;
}

}  // namespace foldwise
