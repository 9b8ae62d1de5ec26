#include "DirStats.h"

namespace foldwise {

namespace {

// This thread's record for the searches below, closed after each: its name
// keeps its room from one search to the next, where a fresh record would
// allocate for every directory with a long name in it.
TSearchRec& SearchRecord() {
  thread_local TSearchRec rec;
  return rec;
}

}  // namespace

void MakeSearchStats(TDirListing& listing, const TReadPlan& plan, size_t first, size_t last) {
  TSearchRec& rec = SearchRecord();
  for (const auto& spec : plan.specs) {
    for (int found = FindFirst(listing, spec, plan.mask, rec, first, last); found == 0; found = FindNext(rec)) {
    }
  }
  FindClose(rec);
}

std::vector<uint32_t> SubdirectoryIndices(TDirListing& listing, const TCountOptions& options) {
  // One per thread: the threads reading ahead would otherwise all count
  // references on one shared pattern.
  thread_local const auto kEverything = std::make_shared<const TNamePattern>("*.*");
  std::vector<uint32_t> indices;
  // Room for every entry that may be a directory, at once rather than in
  // steps as they are found.
  indices.reserve(listing.MaybeDirectories());
  TSearchRec& rec = SearchRecord();
  for (int found = FindFirst(listing, kEverything, options.SubdirectoryMask(), rec, false); found == 0;
       found = FindNext(rec)) {
    if (rec.Attr & faDirectory) indices.push_back(static_cast<uint32_t>(rec.next - 1));
  }
  FindClose(rec);
  return indices;
}

std::vector<std::string> SubdirectoryNames(TDirListing& listing, const TCountOptions& options) {
  std::vector<std::string> names;
  for (const uint32_t i : SubdirectoryIndices(listing, options)) names.emplace_back(listing.Name(i));
  return names;
}

void CountFound(TDirListing& listing, const TReadPlan& plan, TDirFound& found) {
  // The searches go through to the end whatever is counted: they make the
  // stats the scan's searches need, where no one made them yet.
  int64_t bytes = 0;
  int64_t files = 0;
  bool saturated = false;
  bool countable = !plan.options.linksOnce;
  TSearchRec& rec = SearchRecord();
  const bool ages = plan.options.FiltersAge();
  for (const auto& spec : plan.specs) {
    for (int more = FindFirst(listing, spec, plan.mask, rec); more == 0; more = FindNext(rec)) {
      if (ages && !plan.options.CountsTime(rec.Time)) continue;
      const int64_t size = plan.options.Bytes(rec);
      // Sums of counts that never go down add up to the same as one by one,
      // each stopping at the largest count on its own.
      countable = countable && size >= 0;
      saturated |= AddCapped(bytes, size);
      saturated |= AddCapped(files, 1);
    }
  }
  FindClose(rec);
  found.bytes = bytes;
  found.files = files;
  found.saturated = saturated;
  found.counted = countable;
}

}  // namespace foldwise
