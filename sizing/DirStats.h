#pragma once
// The stats and searches a read makes on a directory's entries, the same
// as the scan's searches would make, and what they find.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CountOptions.h"
#include "DirSearch.h"
#include "Exclusion.h"

namespace foldwise {

// What the scan's searches of a directory find, worked out by the thread
// that read it, so that the scan takes the directory in a few steps instead
// of going through its entries again.
struct TDirFound {
  // The files of the file specifications, counted as the scan counts them
  // (bytes and files, each at most the largest count; `saturated` when a
  // sum passed it). Not worked out when a file's count depends on the files
  // met before it (a file with several links counted once).
  bool counted = false;
  bool saturated = false;
  int64_t bytes = 0;
  int64_t files = 0;
  // The directories the scan's search for subdirectories passes, as
  // indices of entries, in its order; valid when `listed`.
  bool listed = false;
  std::vector<uint32_t> subdirs;
};

// What the scan's searches will look at, so that a read makes the same
// stats as the scan would, and which subdirectories it enters.
struct TReadPlan {
  std::vector<std::shared_ptr<const TNamePattern>> specs;
  int mask = 0;
  TCountOptions options;
  // Asked before a subdirectory is opened: one it leaves out is not read
  // (TDirRead::excluded). Null: none is.
  std::shared_ptr<const TExclusion> exclusion;
};

// The stats the searches of `plan` make on the entries [first, last) of
// `listing`.
void MakeSearchStats(TDirListing& listing, const TReadPlan& plan, size_t first = 0, size_t last = SIZE_MAX);
// The subdirectories the scan will enter with `options`, in its order.
std::vector<std::string> SubdirectoryNames(TDirListing& listing, const TCountOptions& options);
// The same as indices of entries.
std::vector<uint32_t> SubdirectoryIndices(TDirListing& listing, const TCountOptions& options);
// Makes the stats the searches of `plan` make on `listing` (those not made
// yet) and counts into `found` the files they find, unless the count
// depends on other directories.
void CountFound(TDirListing& listing, const TReadPlan& plan, TDirFound& found);

}  // namespace foldwise
