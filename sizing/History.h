#pragma once
// The history of sizings: finished runs stored as their JSON reports, per
// directory and way of counting, to compare with later and to follow over
// time. Nothing is stored unless a caller stores it.
//
// Layout, below the history's folder (DefaultHistoryFolder):
//
//   <key>/key.json                               what the runs below were counted by
//   <key>/20260131T140307.123456789Z-Ab3dEf.json one run: its JSON report
//
// <key> is 16 hexadecimal digits of a hash of the key's text (with "-2",
// "-3", ... after them for another key of the same hash). A run's name is
// the time its sizing started, in UTC to the nanosecond, and six characters
// that make it unique, so that runs sort by time by name and two processes
// never write the same file. Folders are made readable by their owner only.
//
// Every file is written under a temporary name in its folder, made durable
// and renamed into place, so a reader sees a whole file or none: a crash, a
// full disk or two programs storing at once never lose or damage a stored
// run. A file of the folder that is no run (or a run that cannot be read)
// is passed over with one message and changes nothing else.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DirectorySizing.h"
#include "Exceptions.h"
#include "Report.h"
#include "ReportFormats.h"

namespace foldwise {

// A store, list or clear that failed: "cannot store the run in the
// history FOLDER: reason" and the like.
class EHistoryError : public Exception {
 public:
  using Exception::Exception;
};

using THistoryTime = std::chrono::system_clock::time_point;

// What a history is kept for: one directory, counted one way. Two runs
// share a history when they count the same files the same way; the levels
// and the sort only change how the lines show them, so they are not part
// of it.
struct THistoryKey {
  std::string directory;  // the real path (no link, no "." or "..")
  std::string specs;
  TFileType types;
  bool hiddenDirs = false, diskUsage = false, linksOnce = false, oneFileSystem = false;
  // The age filter: empty for none; an age counted back from the run's
  // start ("30d") as written, so that runs on other days share a history;
  // a date as its cut-off in seconds since the epoch.
  std::string olderThan, newerThan;
  // The exclude patterns in their order, and the cache tags.
  std::vector<std::string> exclude;
  bool excludeCaches = false;

  bool operator==(const THistoryKey&) const = default;
};

// The key of a run of `sizing`'s directory and settings. `olderText` and
// `newerText` are the age filter as the user gave it, where there is one
// (empty: the sizing's cut-offs, as dates). The directory is resolved as
// far as it exists (the rest taken as written), so that the history of a
// directory that has gone can still be listed and cleared.
THistoryKey HistoryKeyOf(const TDirectorySizing& sizing, std::string_view olderText = {},
                         std::string_view newerText = {});

// The key as one line of JSON, the same for the same key, as key.json holds it.
std::string HistoryKeyText(const THistoryKey& key);

// The history's folder: $XDG_STATE_HOME/foldwise/history when that is an
// absolute path, otherwise ~/.local/state/foldwise/history.
std::string DefaultHistoryFolder();

// The runs kept per key unless told otherwise.
inline constexpr size_t kDefaultHistoryKeep = 100;

// A stored run as a list gives it.
struct THistoryRun {
  std::string file;  // its full path
  THistoryTime time;  // when its sizing started
  int64_t bytes = 0, files = 0;
  bool complete = false;
};

struct THistoryListing {
  std::string folder;              // the key's folder; empty when none was made
  std::vector<THistoryRun> runs;   // newest first
  std::vector<std::string> skipped;  // one message per file passed over
};

// Writes a run's JSON report to the sink; false when the sink refused a
// piece (the store then fails).
using THistoryReportWriter = std::function<bool(const TReportSink&)>;

class THistory {
 public:
  explicit THistory(std::string folder = DefaultHistoryFolder());
  const std::string& Folder() const { return folder_; }

  // Stores the run that `write` writes (its JSON report) for `key` as made
  // at `time`, then drops the oldest runs of the key beyond `keep` (at
  // least 1). Returns its file; raises EHistoryError when it could not be
  // stored whole, leaving no part of it behind.
  std::string Store(const THistoryKey& key, THistoryTime time, const THistoryReportWriter& write,
                    size_t keep = kDefaultHistoryKeep) const;
  // The same for the finished run of `sizing` (WriteJsonReport with
  // `unreadable`). A run that could not read everything or stopped at the
  // largest count says so in the report ("complete": false): whether to
  // store one is the caller's choice.
  std::string Store(const THistoryKey& key, THistoryTime time, const TDirectorySizing& sizing,
                    const std::vector<TSkipped>& unreadable, size_t keep = kDefaultHistoryKeep) const;

  // Every run stored for `key` that reads as a report, newest first, with
  // its totals; files that do not are in `skipped`. Nothing stored is an
  // empty list; a folder that cannot be read raises EHistoryError. A run
  // as WriteJsonReport writes it is read at its two ends only (the members
  // before the lines and after them), so that a list costs no more for
  // long runs; one damaged between them is passed over when it is loaded.
  THistoryListing List(const THistoryKey& key) const;

  // The `n`-th stored run back (1: the newest) that reads as a report, as
  // the list counts them, read in whole; none when fewer are stored.
  // Messages for files passed over go to `skipped`.
  std::optional<TSizingReport> Load(const THistoryKey& key, size_t n, std::vector<std::string>& skipped) const;
  // A run of a list, read in whole; raises EReportError when it cannot be
  // read or is no report.
  static TSizingReport LoadRun(const THistoryRun& run);

  // Removes every run stored for `key` and its folder; returns how many
  // runs there were. Files of the folder that are no runs of ours are left
  // where they are (and the folder with them).
  size_t Clear(const THistoryKey& key) const;

  // The folder of `key` (that exists or would be made), for messages.
  std::string KeyFolder(const THistoryKey& key) const;

 private:
  std::string folder_;
};

// A list of stored runs for people and scripts, newest first, each run
// numbered as --compare @N takes it (1 the newest):
//   text: "@N", the date in local time, bytes and files in the columns of
//     the result lines, then "complete" or "incomplete":
//     "@1    2026-01-31 15:03:07         31,400 Bytes in         8 Files  -  complete";
//   tsv: the header "run\ttime\tbytes\tfiles\tcomplete", then a record per
//     run, the time in UTC ("2026-01-31T14:03:07.123456789Z"), plain counts,
//     complete "true" or "false";
//   json: {"directory": D, "history": FOLDER (null when none was made),
//     "runs": [{"run": N, "time": T, "bytes": N, "files": N,
//     "complete": B}, ...]} on one line (with "directory_hex" when D is
//     not UTF-8).
std::string HistoryListing(TReportFormat format, const THistoryKey& key, const THistoryListing& listing);

// The time `text` names when it is a run's file name; false for any other.
bool ParseRunName(std::string_view name, THistoryTime& time);
// The file name of a run made at `time`, with `unique` (six characters).
std::string RunName(THistoryTime time, std::string_view unique);

}  // namespace foldwise
