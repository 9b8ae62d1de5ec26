#pragma once
// TDirectorySizing: sizes a directory tree into result lines and totals.
//
// Configure it with the setters, then SetStartSizing(true): that runs one
// complete sizing and returns when it is done. The run clears ResultList
// (unless AppendItems), scans Directory, sorts the directory lines on
// SortField, appends the separator line and the summary line, and leaves
// the grand totals in TotDirSizes / TotDirFiles and the summary line in
// ResultString.
//
// The scan calls ProcessMessages() after every counted file and between
// directories: the handler of the thread it runs on (none: nothing) may
// look at the progress there (the totals, ScanningDirectory()), never start
// another run or change a property. InterruptSizing(), from that handler or
// another thread, stops the run: ResultList is then cleared and
// ResultString says so. A window runs its sizings on a thread of its own,
// whose handler hands the progress over to the window's thread. The scan's
// lines reach ResultList when its walk is over, all at once, unless the
// list has an OnChanging or OnChange handler at the start of the run: then
// each is added as the scan reaches it. A run that fails with an exception
// then adds neither lines nor entries.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Component.h"
#include "CountOptions.h"
#include "ResultLine.h"
#include "ScanTree.h"
#include "StringList.h"

namespace foldwise {

class LineWriter;
class TExclusion;

enum TFileAttr : uint8_t { ftReadOnly, ftHidden, ftSystem, ftVolumeID, ftArchive, ftNormal };

// Set of TFileAttr; bit n stands for the member of ordinal n.
class TFileType {
 public:
  constexpr TFileType() = default;
  constexpr TFileType(std::initializer_list<TFileAttr> members) {
    for (TFileAttr m : members) Include(m);
  }
  static constexpr TFileType FromBits(uint8_t bits) {
    TFileType t;
    t.bits_ = bits;
    return t;
  }
  constexpr bool Contains(TFileAttr m) const { return (bits_ >> m) & 1u; }
  constexpr void Include(TFileAttr m) { bits_ = static_cast<uint8_t>(bits_ | (1u << m)); }
  constexpr void Exclude(TFileAttr m) { bits_ = static_cast<uint8_t>(bits_ & ~(1u << m)); }
  constexpr uint8_t Bits() const { return bits_; }
  constexpr bool operator==(const TFileType&) const = default;

 private:
  uint8_t bits_ = 0;
};

enum TSortField : uint8_t { sfDirSize, sfDirFile, sfDirName };

// The sortable list's key for a sort field: 1 the byte count, 2 the file
// count, 3 the path.
constexpr int SortKeyOf(TSortField field) {
  switch (field) {
    case sfDirSize: return 1;
    case sfDirFile: return 2;
    case sfDirName: return 3;
  }
  return 1;
}

// Running subtotals of the scan, shared by every component: directory lines
// take their counts from them.
extern int64_t SubTotalSize;
extern int64_t SubTotalFiles;
// Raised to stop the running scan; lowered at the end of every run. The
// scan tests it at its four points; any thread may raise it.
extern std::atomic<bool> StopSizing;
// Raises StopSizing: from a handler that runs while the scan processes
// pending messages, or from another thread while a run goes on.
void InterruptSizing();

// A self-check for tests: every run keeps its tree and checks that the lines
// and totals derived from it are those it wrote, failing with a
// std::logic_error where they differ (off by default).
extern bool CheckKeptTrees;

inline constexpr const char* kInterruptedText = "Sizing was Interrupted - by Escape Key";

// What a run could not read, or left out on purpose.
enum class TSkipKind : uint8_t {
  UnreadableDirectory,  // a directory that could not be opened or read
  UnreadableEntry,      // an entry that could not be looked at (its stat failed)
  Loop,                 // a directory already on the path (a bind mount of an ancestor)
  VirtualFileSystem,    // the root of a kernel virtual file system
  OtherFileSystem,      // a directory on another device than the top (OneFileSystem)
  Excluded,             // a directory left out by an exclude pattern or its cache tag
};

struct TSkipped {
  TSkipKind kind;
  // A directory as its lines show it (ending in "/"), an entry as its
  // directory's path followed by its name.
  std::string path;
  int error = 0;  // the system's error number; 0 for what is left out on purpose
};

// The tally of one run.
struct TSkipTally {
  static constexpr size_t kListed = 10;

  int64_t unreadableDirectories = 0;
  int64_t unreadableEntries = 0;
  int64_t loops = 0;
  int64_t virtualFileSystems = 0;
  int64_t otherFileSystems = 0;
  int64_t excluded = 0;
  // A total or subtotal would have passed the largest count and stopped at it.
  bool saturated = false;
  // The first kListed unreadable directories and entries, in scan order.
  std::vector<TSkipped> first;

  // True when every directory and entry could be read and no count stopped
  // at its largest value; loops, virtual and other file systems and
  // excluded directories are left out on purpose.
  bool Complete() const { return unreadableDirectories == 0 && unreadableEntries == 0 && !saturated; }
};

// The threads a sizing reads with unless told otherwise: one per processor
// the process may run on, at most 16.
int DefaultThreads();

// The path with the directory separator "/" appended unless it ends in one.
std::string AddBackslash(std::string path);

// The attribute mask of a run's file searches for the file types `type`.
int AttributeMask(TFileType type);

// The user's home directory, the default top directory.
std::string HomeDirectory();

class TDirectorySizing : public TComponent {
 public:
  explicit TDirectorySizing(TComponent* owner = nullptr);
  ~TDirectorySizing() override;

  TFileType FileType() const { return file_type_; }
  void SetFileType(TFileType value) { file_type_ = value; }
  const std::string& Directory() const { return directory_; }
  void SetDirectory(const std::string& value) { directory_ = value; }
  const std::string& FileSpecs() const { return file_specs_; }
  void SetFileSpecs(const std::string& value) { file_specs_ = value; }
  bool AppendItems() const { return append_items_; }
  void SetAppendItems(bool value) { append_items_ = value; }
  TSortField SortField() const { return sort_field_; }
  void SetSortField(TSortField value) { sort_field_ = value; }
  bool SortAscending() const { return sort_ascending_; }
  void SetSortAscending(bool value) { sort_ascending_ = value; }
  int32_t LevelsToShow() const { return levels_to_show_; }
  void SetLevelsToShow(int32_t value) { levels_to_show_ = value; }
  int64_t TotDirSizes() const { return tot_dir_sizes_; }
  void SetTotDirSizes(int64_t value) { tot_dir_sizes_ = value; }
  int64_t TotDirFiles() const { return tot_dir_files_; }
  void SetTotDirFiles(int64_t value) { tot_dir_files_ = value; }
  // Owned for the component's whole life; callers may read and change its
  // lines between runs but never replace or free it. Each directory line a
  // run adds carries its TResultEntry as the line's object (owned by the
  // component, valid until the next run clears the list); the separator and
  // summary lines carry none.
  TStringList& ResultList() { return *result_list_; }
  const TStringList& ResultList() const { return *result_list_; }
  // The entry a line of ResultList carries, or nullptr for a line without
  // one (the separator, the summary, a line someone else added).
  static const TResultEntry* EntryOf(const TStringList& list, int index) {
    return dynamic_cast<const TResultEntry*>(list.Objects(index));
  }
  // The entries of the last run's directory lines in the order the scan
  // wrote them, before the sort (ResultList's objects point into it).
  const std::deque<TResultEntry>& Entries() const { return entries_; }
  const std::string& ResultString() const { return result_string_; }
  void SetResultString(const std::string& value) { result_string_ = value; }

  // How many threads read the tree: 1 reads it on the calling thread only;
  // N adds N - 1 workers reading ahead of the scan. The results are the
  // same either way.
  int Threads() const { return threads_; }
  void SetThreads(int value) { threads_ = value < 1 ? 1 : value; }

  // What is counted beyond FileSpecs and FileType (all off by default; see
  // TCountOptions).
  bool HiddenDirs() const { return options_.hiddenDirs; }
  void SetHiddenDirs(bool value) { options_.hiddenDirs = value; }
  bool DiskUsage() const { return options_.diskUsage; }
  void SetDiskUsage(bool value) { options_.diskUsage = value; }
  bool LinksOnce() const { return options_.linksOnce; }
  void SetLinksOnce(bool value) { options_.linksOnce = value; }
  bool OneFileSystem() const { return options_.oneFileSystem; }
  void SetOneFileSystem(bool value) { options_.oneFileSystem = value; }
  // The age filter's cut-offs (seconds since the epoch; none by default).
  const std::optional<int64_t>& OlderThan() const { return options_.olderThan; }
  void SetOlderThan(std::optional<int64_t> value) { options_.olderThan = value; }
  const std::optional<int64_t>& NewerThan() const { return options_.newerThan; }
  void SetNewerThan(std::optional<int64_t> value) { options_.newerThan = value; }
  // The subdirectories left out (none by default; see TExclusion): by
  // these patterns, and those holding a cache tag. A bad pattern makes the
  // next run fail with an Exception before anything changes.
  const std::vector<std::string>& Exclude() const { return options_.exclude; }
  void SetExclude(std::vector<std::string> value) { options_.exclude = std::move(value); }
  bool ExcludeCaches() const { return options_.excludeCaches; }
  void SetExcludeCaches(bool value) { options_.excludeCaches = value; }
  const TCountOptions& CountOptions() const { return options_; }
  void SetCountOptions(const TCountOptions& value) { options_ = value; }

  // Descriptors a run leaves free for the rest of the process, such as a
  // window's toolkit (0, the default: none): it keeps none numbered within
  // so many of the process's limit, and where it cannot go on without one,
  // it stops with its error for too few descriptors.
  size_t DescriptorReserve() const { return descriptor_reserve_; }
  void SetDescriptorReserve(size_t value) { descriptor_reserve_ = value; }

  // For a scan of part of a larger sizing: the length of that sizing's top
  // as its lines write it (with its "/"), which Directory begins with, so
  // that path exclusions are matched from that top (0, the default: from
  // Directory itself).
  size_t PlaceOffset() const { return place_offset_; }
  void SetPlaceOffset(size_t value) { place_offset_ = value; }

  // The rules its runs count files by (FileSpecs, FileType's mask and the
  // counting options), for counting an imported tree as a run would.
  TCountRules CountRules() const;

  // Whether a run keeps its tree (off by default): every directory it
  // entered and every file it counted, as Tree() after a complete run.
  bool KeepTree() const { return keep_tree_; }
  void SetKeepTree(bool value) { keep_tree_ = value; }
  // During each run that keeps its tree, its builder records the tree's
  // directory steps in `steps` (null, the default: none), on the scan's
  // thread: for a handler there to hand over to a copy that grows with it.
  void SetTreeSteps(TScanTreeSteps* steps) { tree_steps_ = steps; }
  // The tree of the last complete run that kept one, or the one last
  // shown; null after a run that kept none or was interrupted.
  const std::shared_ptr<TScanTree>& Tree() const { return tree_; }
  // After a run that kept its tree and was interrupted: what it had
  // counted, marked incomplete in its origin (its lines and totals are not
  // those of the directory); null after any other run.
  const std::shared_ptr<TScanTree>& StoppedTree() const { return stopped_tree_; }
  // The lines, totals and summary of `tree` for the current LevelsToShow,
  // SortField and SortAscending, exactly as a run that built it gives them,
  // without a scan; `tree` becomes Tree(). ResultList is cleared unless
  // AppendItems. A tree other than Tree() brings its own tally of what
  // could not be read (its unreadable directories).
  void ShowTree(std::shared_ptr<TScanTree> tree);

  // Always false.
  bool StartSizing() const { return start_sizing_; }
  // True runs a complete sizing and returns when it is done; false does
  // nothing. An empty Directory is refused with an Exception before
  // anything changes, rather than sizing the file-system root, and so is
  // a bad exclude pattern.
  void SetStartSizing(bool value);

  // What the last run could not read or skipped (reset at the start of
  // every run).
  const TSkipTally& Skipped() const { return skipped_; }
  // Called during a run for every directory or entry as it is skipped or
  // found unreadable, in scan order; may be empty.
  std::function<void(const TSkipped&)> OnSkip;
  // Called during a run for every count of a file, in scan order, as the
  // totals take it; may be empty. When set, the scan counts each file
  // itself, as when it keeps its tree, rather than taking a directory's
  // sums from the thread that read it ahead.
  std::function<void(const TCountedFile&)> OnFile;

  // The directory the running scan is reading, as its lines show it; empty
  // between runs. A view of the scan's own buffer: for a handler that runs
  // while the scan processes messages, valid until that handler returns.
  std::string_view ScanningDirectory() const {
    return scan_path_ != nullptr ? std::string_view(*scan_path_) : std::string_view();
  }

  // Sizes `path` with the level count `levelCount`, appending directory
  // lines to ResultList and adding to the totals and subtotals.
  void SizeDirectory(const std::string& path, int64_t levelCount);

 private:
  // What a scan leaves of its lines to be finished after its walk.
  struct PendingLines {
    size_t first = 0;  // the run's first entry
    // Records the entries from `first` on, whose lines are written after
    // the walk; null: the scan adds each line itself.
    std::unique_ptr<LineWriter> writer;
  };

  void RunSizing(int64_t levelCount);
  // Adds the directory line (bytes, files, kind, path) as its entry, and
  // its line unless `pending` writes the lines later.
  void AddEntryLine(int64_t bytes, int64_t files, TLineKind kind, const std::string& path, PendingLines& pending);
  // Writes the pending lines, in the order of the sort where the counts
  // give it at once; true when they are sorted so.
  bool WriteRunLines(PendingLines& pending, bool fresh);
  // CheckKeptTrees: the entries from `first` on are the lines of `tree`.
  void CheckTree(const TScanTree& tree, size_t first) const;
  // Sorts the lines unless `sorted`, then adds the separator and summary.
  void SortAndSummarise(bool sorted);
  // Scans `path`, adding its entries and, while the list is watched, their
  // lines.
  void Walk(const std::string& path, int64_t levelCount, PendingLines& pending);
  // After a failure: the entries whose lines were still to be appended go.
  void DropPendingEntries(PendingLines& pending);
  // Writes the lines of the entries from pending.first on, on up to
  // Threads() threads, and appends them to ResultList: in the order `order`
  // gives (for each place, the entry's offset from pending.first), which
  // the calling thread works out as the writing threads start, or without
  // one in the scan's.
  // Should anything fail, none is appended.
  void WritePendingLines(PendingLines& pending, const std::function<std::vector<int>()>& order);

  std::string directory_;
  std::string file_specs_ = "*.*";
  TFileType file_type_{ftNormal};
  bool append_items_ = false;
  TSortField sort_field_ = sfDirSize;
  int32_t levels_to_show_ = 0;
  bool start_sizing_ = false;
  int64_t tot_dir_sizes_ = 0;
  int64_t tot_dir_files_ = 0;
  TStringList* result_list_;
  // The entries of ResultList's directory lines; a deque, so that adding
  // one never moves the others.
  std::deque<TResultEntry> entries_;
  std::string result_string_;
  bool sort_ascending_ = false;
  const std::string* scan_path_ = nullptr;  // the running scan's path buffer
  TSkipTally skipped_;
  int threads_ = DefaultThreads();
  TCountOptions options_;
  size_t descriptor_reserve_ = 0;
  size_t place_offset_ = 0;
  bool keep_tree_ = false;
  std::shared_ptr<TScanTree> tree_;
  std::shared_ptr<TScanTree> building_;  // the running scan's, when it keeps one
  std::shared_ptr<TScanTree> stopped_tree_;
  TScanTreeSteps* tree_steps_ = nullptr;
  std::shared_ptr<const TExclusion> exclusion_;  // the running scan's; null: none

  friend class Scan;
};

}  // namespace foldwise
