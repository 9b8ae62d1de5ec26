#pragma once
// TScanTree: every directory a run entered and every file it counted, kept
// compactly, so that its lines for any levels and sort, its export, and what
// is built on it need no new scan.
//
// Storage. Directories and files live in chunked arrays (no record ever
// moves, nothing is copied as they grow) and refer to each other by 32-bit
// indices. A file record is 16 bytes: its apparent size, its blocks and its
// modification time in seconds, with the rare values that do not fit (more
// than 2^29 blocks, a time before 1970 or after 2106) and the identity of a
// file with several links kept in side tables. Names are raw bytes, each
// followed by a NUL, in an arena of blocks; a directory's files are
// contiguous in the file array and their names follow one another in the
// arena, so a file's name is found by walking its directory's names (a
// name never straddles a block: an empty name marks the rest of a block as
// unused).
//
// Directories are numbered in the order they were entered, the top first;
// each knows its parent, its first child and its next sibling, in the order
// the scan met them, and its files. After an edit (RemoveDir, Graft) the
// links, not the numbers, give that order: a grafted subtree's directories
// come last, and a removed one's stay behind, reached from nowhere. A directory's counts are those of the
// run that built the tree (its counting options, specifications and types):
// its own files' bytes, blocks and count, the same for its whole subtree,
// and the newest modification time of a file below it.

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CountOptions.h"
#include "ResultLine.h"

namespace foldwise {

// Why a directory of a kept tree holds less than what lies in it.
enum class TDirState : uint8_t {
  Read,               // entered and read
  Unreadable,         // entered, but it could not be opened or read
  Loop,               // left out: already on the path (a bind mount of an ancestor)
  VirtualFileSystem,  // left out: the root of a kernel virtual file system
  OtherFileSystem,    // left out: on another device than the top (one file system)
  Excluded,           // left out: excluded by name
};

// Whether a directory in `state` is left out: it has no lines and holds
// nothing.
constexpr bool LeftOutState(TDirState state) {
  return state != TDirState::Read && state != TDirState::Unreadable;
}

// How the tree came to be: what was sized, how, and by which program.
struct TTreeOrigin {
  std::string directory;  // the top directory as typed (lines: AddBackslash of it)
  std::string fileSpecs = "*.*";
  uint8_t fileTypeBits = 1u << 5;  // TFileType's bits ([ftNormal])
  TCountOptions options;
  // Read from an export rather than scanned: the program that made it, its
  // version and when (seconds since the epoch; 0 when not given).
  bool imported = false;
  // Built by a run that was stopped: it holds what was counted until then,
  // each directory that was still open ended where the count stood.
  bool incomplete = false;
  std::string program;
  std::string programVersion;
  int64_t timestamp = 0;
};

// A chunked array: elements never move, indices are 32-bit.
template <typename T, size_t kChunkBits>
class TChunkedArray {
 public:
  static constexpr size_t kChunk = size_t{1} << kChunkBits;
  size_t size() const { return size_; }
  T& operator[](size_t i) { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  const T& operator[](size_t i) const { return chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  T& push_back(const T& value) {
    if ((size_ & (kChunk - 1)) == 0) chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
    T& slot = chunks_.back()[size_ & (kChunk - 1)];
    slot = value;
    ++size_;
    return slot;
  }
  // Drops the elements from `n` on (their chunks stay).
  void truncate(size_t n) {
    if (n < size_) size_ = n;
  }
  size_t AllocatedBytes() const { return chunks_.size() * kChunk * sizeof(T) + chunks_.capacity() * sizeof(void*); }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

// What a tree is counted by: the rules a scan counts by.
struct TCountRules {
  std::string fileSpecs = "*.*";
  int mask = 0;  // the attribute mask of the file searches
  TCountOptions options;
};

class TScanTree {
 public:
  using Index = uint32_t;
  static constexpr Index kNone = UINT32_MAX;
  // The newest time of a directory with no file below it.
  static constexpr int64_t kNoTime = INT64_MIN;

  struct Dir {
    Index parent = kNone;
    Index firstChild = kNone;
    Index nextSibling = kNone;
    Index firstFile = 0;
    uint32_t fileCount = 0;
    TDirState state = TDirState::Read;
    uint8_t flags = 0;
    uint64_t name = 0;       // its name's place in the arena
    uint64_t fileNames = 0;  // the place of its first file's name
    // Its own files, as the run counted them (a file matched by two
    // specifications counts twice, as in the lines).
    int64_t ownBytes = 0;
    int64_t ownFiles = 0;
    int64_t ownBlocks = 0;  // 512-byte units
    // The same for it and everything below it.
    int64_t bytes = 0;
    int64_t files = 0;
    int64_t blocks = 0;
    int64_t newest = kNoTime;
  };
  // Flags of a directory.
  static constexpr uint8_t kPartlyUnreadable = 1;  // some of its entries could not be looked at
  static constexpr uint8_t kOwnDevice = 2;         // on another device than its parent
  static constexpr uint8_t kNotEntered = 4;        // passed over by the last Recount

  // One file, as it was counted.
  struct File {
    std::string_view name;
    int64_t size = 0;    // apparent size in bytes
    int64_t blocks = 0;  // 512-byte units allocated
    int64_t mtime = 0;   // seconds since the epoch
    // False when the last Recount's rules count it nowhere (a file of an
    // export they leave out); a scan keeps only files it counts.
    bool counted = true;
    // Set when it has more than one link.
    uint32_t links = 1;
    uint64_t device = 0;
    uint64_t inode = 0;
  };

  TScanTree() = default;
  TScanTree(const TScanTree&) = delete;
  TScanTree& operator=(const TScanTree&) = delete;

  TTreeOrigin& Origin() { return origin_; }
  const TTreeOrigin& Origin() const { return origin_; }

  size_t DirCount() const { return dirs_.size(); }
  size_t FileCount() const { return files_.size(); }
  // The top directory (index 0); the tree must not be empty.
  static constexpr Index kTop = 0;
  bool Empty() const { return dirs_.size() == 0; }

  const Dir& DirAt(Index d) const { return dirs_[d]; }
  Dir& DirAt(Index d) { return dirs_[d]; }
  // A directory's name; the top's is the directory as typed.
  std::string_view DirName(Index d) const { return NameAt(dirs_[d].name); }
  // Its path as its lines show it: the top's with "/" appended unless it
  // ends in one, then each name below it followed by "/".
  std::string DirPath(Index d) const;
  // The device of a directory.
  uint64_t DeviceOf(Index d) const;

  // Calls f(fileIndex, const File&) for each of the directory's files, in
  // the order they were counted.
  template <typename F>
  void ForEachFile(Index d, F&& f) const {
    const Dir& dir = dirs_[d];
    uint64_t at = dir.fileNames;
    for (uint32_t k = 0; k < dir.fileCount; ++k) {
      std::string_view name = NameAt(at);
      if (name.empty()) {  // the rest of the block is unused
        at = NextBlock(at);
        name = NameAt(at);
      }
      const Index fileIndex = dir.firstFile + k;
      f(fileIndex, FileOf(fileIndex, name));
      at += name.size() + 1;
    }
  }
  // The numbers of one file (its name left empty: ForEachFile gives it).
  File FileOf(Index fileIndex, std::string_view name = {}) const;

  // Marks a file as counted or not by the rules of a Recount.
  void SetCounted(Index fileIndex, bool counted) {
    uint32_t& flags = files_[fileIndex].blocksAndFlags;
    flags = counted ? flags & ~kUncounted : flags | kUncounted;
  }

  // Memory held by the tree's storage, in bytes.
  size_t AllocatedBytes() const;

  // Edits, for a tree kept by a scan counted by `rules` (its run's): each
  // leaves the counts, the newest times and the lines what a new scan of
  // what is left gives, without reading the disk. With links once, a file
  // of several links may count at another name than the one taken away or
  // scanned again: such an edit asks for a new scan (HoldsLinkedFiles).
  //
  // A copy, the same in every number, to edit while others read this one.
  std::unique_ptr<TScanTree> Clone() const;
  // Takes directory `d` (not the top) and everything below it out.
  void RemoveDir(Index d);
  // Takes file `fileIndex` of directory `d` out; the files after it in `d`
  // move down one number.
  void RemoveFile(Index d, Index fileIndex, const TCountRules& rules);
  // Puts `sub`, a tree kept by a scan of directory `d`'s path by the same
  // rules, in the place of what `d` held; `d` keeps its number and name.
  void Graft(Index d, const TScanTree& sub);
  // Whether a file below `d` (itself included) has more than one link.
  bool HoldsLinkedFiles(Index d) const;
  // Calls f(d) for every directory reached from the top, in the order of
  // the scan that built it (the top first, each before what lies below it).
  template <typename F>
  void ForEachDir(F&& f) const {
    if (Empty()) return;
    std::vector<Index> stack{kTop};
    while (!stack.empty()) {
      const Index d = stack.back();
      stack.pop_back();
      f(d);
      const size_t first = stack.size();
      for (Index c = dirs_[d].firstChild; c != kNone; c = dirs_[c].nextSibling) stack.push_back(c);
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    }
  }

 private:
  friend class TScanTreeBuilder;
  struct FileRecord {
    int64_t size;
    uint32_t mtime;
    uint32_t blocksAndFlags;  // blocks in the low 29 bits, then kUncounted, kLinked and kWide
  };
  static constexpr uint32_t kBlocksMask = (1u << 29) - 1;
  static constexpr uint32_t kUncounted = 1u << 29;
  static constexpr uint32_t kLinked = 1u << 30;
  static constexpr uint32_t kWide = 1u << 31;
  struct Wide {
    int64_t blocks;
    int64_t mtime;
  };
  struct Link {
    Index file;
    uint32_t links;
    uint64_t device;
    uint64_t inode;
  };
  static constexpr size_t kNameBlock = size_t{1} << 20;

  std::string_view NameAt(uint64_t at) const {
    const char* p = name_blocks_[at / kNameBlock].get() + at % kNameBlock;
    return std::string_view(p);
  }
  static uint64_t NextBlock(uint64_t at) { return (at / kNameBlock + 1) * kNameBlock; }
  // Puts a name in the arena; its place.
  uint64_t AddName(std::string_view name);
  char* NamePointer(uint64_t at) { return name_blocks_[at / kNameBlock].get() + at % kNameBlock; }
  // Appends the record of `file` (not its name); its index.
  Index PushFile(const File& file);
  // The counts of directory `d`'s own files by `rules`, as a scan counts them.
  void CountOwn(Index d, const TCountRules& rules, int64_t& bytes, int64_t& files, int64_t& blocks) const;
  // The newest time of the files counted in `d`, itself only.
  int64_t OwnNewest(Index d) const;
  // Adds the differences of a subtree's counts to every directory above
  // `d` (not `d` itself), and works their newest times out again.
  void PatchAbove(Index d, int64_t bytes, int64_t files, int64_t blocks);
  void SetDevice(Index d, bool own, uint64_t device);

  TTreeOrigin origin_;
  TChunkedArray<Dir, 12> dirs_;
  TChunkedArray<FileRecord, 16> files_;
  std::vector<std::unique_ptr<char[]>> name_blocks_;
  uint64_t name_end_ = 0;  // the next free place
  std::unordered_map<Index, Wide> wide_;
  std::vector<Link> links_;                          // by file index
  std::vector<std::pair<Index, uint64_t>> devices_;  // by directory index: those with kOwnDevice
  uint64_t top_device_ = 0;
};

class TScanTreeBuilder;

// The directory steps of a tree as its builder makes it, for a copy that
// follows it on another thread (a window showing a run's tree as it
// grows): directories, their states and counts, no files. The builder
// records them; whoever owns them hands them over (TakeFrom, under its own
// lock) and replays them on a builder of the copy.
class TScanTreeSteps {
 public:
  bool Empty() const { return steps_.empty(); }
  // Appends the steps of `other`, which is left empty.
  void TakeFrom(TScanTreeSteps& other);
  // Makes the steps on `builder`'s tree, in order, and forgets them.
  void ReplayOn(TScanTreeBuilder& builder);
  void Clear();

 private:
  friend class TScanTreeBuilder;
  enum class Kind : uint8_t { Begin, State, Partly, Count, LeftOut, End };
  struct Step {
    Kind kind;
    TDirState state = TDirState::Read;
    uint32_t nameLength = 0;
    uint64_t device = 0;
    int64_t bytes = 0;
    int64_t blocks = 0;
    int64_t files = 0;
    int64_t newest = TScanTree::kNoTime;
  };
  std::vector<Step> steps_;
  std::string names_;  // the names of Begin and LeftOut steps, one after the other
};

// Builds a tree directory by directory, as a scan enters and leaves them.
// `bufferFiles`: the files of a directory may come after some of its
// subdirectories (an export): they are held per open directory and stored
// when it ends. Without it, a directory's files must all come before its
// first subdirectory (the scan), and go straight into the tree.
class TScanTreeBuilder {
 public:
  using Index = TScanTree::Index;
  explicit TScanTreeBuilder(TScanTree& tree, bool bufferFiles = false);

  // Enters a directory below the innermost open one (the top when none is
  // open), on `device`.
  Index BeginDir(std::string_view name, uint64_t device);
  void SetState(TDirState state);
  void MarkPartlyUnreadable();
  // A file of the innermost open directory, as kept (not yet counted).
  void AddFile(const TScanTree::File& file);
  // Counts into the innermost open directory: `bytes` and `blocks` for
  // `files` files (a file counted again, by a second specification, comes
  // here without a second AddFile).
  void Count(int64_t bytes, int64_t blocks, int64_t files, int64_t mtime);
  // A subdirectory left out: recorded, with nothing in it.
  void AddLeftOut(std::string_view name, TDirState why, uint64_t device);
  // Leaves the innermost directory: its counts go into its parent's subtree.
  void EndDir();
  size_t Depth() const { return open_.size(); }
  // The innermost open directory.
  Index Current() const { return open_.back().dir; }
  // From now on, records the directory steps it makes in `steps` (null:
  // none), a file's counts summed per directory.
  void Record(TScanTreeSteps* steps) { steps_ = steps; }
  // For a view of the tree while it is built: gives each open directory
  // the counts it holds so far (its own files and everything below it,
  // the open subdirectory's so far included), as its subtree counts;
  // TakeBackOpenCounts() restores them before the building goes on.
  void ShowOpenCounts();
  void TakeBackOpenCounts();

 private:
  struct Open {
    Index dir = 0;
    Index lastChild = TScanTree::kNone;
    uint64_t device = 0;  // its device, so that a child's needs no walk up the tree
    // With bufferFiles: the files waiting for the directory's end.
    std::vector<TScanTree::File> files;
    std::string names;
  };
  Index NewDir(std::string_view name, uint64_t device);
  void StoreFile(const TScanTree::File& file, std::string_view name);

  // The counts made since the last step, recorded before the next one.
  void RecordCounts();

  TScanTree& tree_;
  bool buffer_files_;
  std::vector<Open> open_;
  TScanTreeSteps* steps_ = nullptr;
  TScanTreeSteps::Step counted_{TScanTreeSteps::Kind::Count};
  // The open directories' own subtree counts while ShowOpenCounts is in effect.
  struct Held {
    Index dir;
    int64_t bytes, files, blocks, newest;
  };
  std::vector<Held> held_;
};

// Counts the tree's files again by `rules`, as a scan of the same entries
// would: a name beginning with "." is hidden, every other file plain; a
// directory whose name begins with "." is entered only with hidden
// directories; a file matched by several specifications counts for each,
// with links once a file of several links counts once, and only files
// whose modification time passes the age filter count. Directories not
// entered, and everything below them, get kNotEntered.
void Recount(TScanTree& tree, const TCountRules& rules);

// One count of a file, as a run makes it: a scan hands these to its
// sizing's OnFile, ForEachCountedFile takes them from a tree.
struct TCountedFile {
  std::string_view directory;  // its directory's path as the lines show it (ending in "/")
  std::string_view name;
  int64_t bytes = 0;  // what it counts for: its size, or with disk usage its blocks * 512
  int64_t size = 0;   // apparent size
  int64_t blocks = 0;
  int64_t mtime = 0;  // seconds since the epoch
  // The entry's first count in its run; a further one comes from a further
  // file specification that matches it too (it counts twice in the totals,
  // but is one file).
  bool first = true;
  // Its record in the tree (from a tree only; kNone from a scan).
  TScanTree::Index fileIndex = TScanTree::kNone;
};

// Calls `file` for every count that Recount by `rules` makes: the counts a
// scan of the same entries by the same rules makes, directory by directory
// in the scan's order (within a directory each specification in turn, the
// files in the tree's order). On a tree kept
// by a scan, with the rules that scan counted by (TDirectorySizing's
// CountRules(), the tree's Origin()), these are the counts the scan made:
// the window's tables of files and types come from here.
void ForEachCountedFile(const TScanTree& tree, const TCountRules& rules,
                        const std::function<void(const TCountedFile&)>& file);

// Calls line(bytes, files, kind, path) for every directory line that a scan
// of the tree with the level count `levelCount` (LevelsToShow + 2) writes,
// in the order the scan writes them: a directory's own-files line before
// what lies below it, a subtree line after it. Left-out directories, and
// those not entered, have none; an unreadable one has its line.
void ForEachLine(const TScanTree& tree, int64_t levelCount,
                 const std::function<void(int64_t bytes, int64_t files, TLineKind kind, const std::string& path)>& line);

}  // namespace foldwise
