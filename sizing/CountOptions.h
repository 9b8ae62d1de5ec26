#pragma once
// What a sizing counts beyond its file specifications and attribute kinds:
// four switches, all off by default, an age filter and the directories it
// leaves out, none by default.
// One value is handed to the scan and to the read-ahead, so that both enter
// the same directories and count the same files.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DirSearch.h"

namespace foldwise {

struct TCountOptions {
  // Directories whose names begin with "." are entered; their files count
  // by the same rules as any other directory's.
  bool hiddenDirs = false;
  // A file counts the space allocated to it (st_blocks * 512) rather than
  // its apparent size.
  bool diskUsage = false;
  // A file with more than one link counts once per run, where the scan
  // meets it first; its other names count as no file.
  bool linksOnce = false;
  // A subdirectory on another device than the top directory is not entered.
  bool oneFileSystem = false;
  // Only files modified before `olderThan` count, and only those modified
  // at `newerThan` or after (seconds since the epoch): cut-offs worked out
  // once, when the run's settings are made, not as the scan goes.
  std::optional<int64_t> olderThan;
  std::optional<int64_t> newerThan;
  // Subdirectories left out by these patterns and, with `excludeCaches`,
  // those holding a cache tag (TExclusion): never opened.
  std::vector<std::string> exclude;
  bool excludeCaches = false;

  bool Any() const { return hiddenDirs || diskUsage || linksOnce || oneFileSystem || FiltersAge() || Excludes(); }
  bool Excludes() const { return !exclude.empty() || excludeCaches; }
  bool operator==(const TCountOptions&) const = default;

  // The attribute mask of the search for the subdirectories to enter.
  int SubdirectoryMask() const { return hiddenDirs ? faDirectory | faHidden : faDirectory; }
  // The bytes a file found by a search counts for.
  int64_t Bytes(const TSearchRec& rec) const { return Bytes(rec.Size, rec.Blocks); }
  // The same for a file of `size` bytes in `blocks` 512-byte units.
  int64_t Bytes(int64_t size, int64_t blocks) const { return diskUsage ? blocks * 512 : size; }
  bool FiltersAge() const { return olderThan.has_value() || newerThan.has_value(); }
  // Whether a file modified at `mtime` (seconds) passes the age filter.
  bool CountsTime(int64_t mtime) const {
    return (!olderThan || mtime < *olderThan) && (!newerThan || mtime >= *newerThan);
  }
  // Whether a subdirectory on device `dev` is left out of a tree whose top
  // is on `topDev`.
  bool LeavesOut(dev_t dev, dev_t topDev) const { return oneFileSystem && dev != topDev; }
};

// The file specifications of a FileSpecs text, split at ";" as the scan
// takes them: after each split the rest is cut to its first 10,000
// characters; nothing is trimmed.
inline std::vector<std::string> SplitFileSpecs(std::string remaining) {
  constexpr size_t kSpecListLimit = 10000;
  std::vector<std::string> specs;
  for (;;) {
    const size_t semicolon = remaining.find(';');
    if (semicolon == std::string::npos) {
      specs.push_back(std::move(remaining));
      return specs;
    }
    specs.push_back(remaining.substr(0, semicolon));
    remaining = remaining.substr(semicolon + 1, kSpecListLimit);
  }
}

// Adds `amount` to a count without passing the largest count; true when
// it had to stop there.
inline bool AddCapped(int64_t& total, int64_t amount) {
  if (__builtin_add_overflow(total, amount, &total)) {
    total = INT64_MAX;
    return true;
  }
  return false;
}

}  // namespace foldwise
