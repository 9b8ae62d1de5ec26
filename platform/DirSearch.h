#pragma once
// The directory search: entries of one directory that pass a name pattern
// and an attribute filter, given one at a time through a search record.
//
// Attributes on this platform: hidden is a name that begins with "."
// (other than "." and ".."); system is an entry that is neither a regular
// file, a directory nor a symbolic link; read-only is an entry its owner may
// not write (known only where the entry was looked at with a stat); archive
// and volume label are never set. "." and ".." are never given. Symbolic
// links are entries of their own and never followed: a link to a directory
// is a file whose size is that of the link.
//
// Pattern: "*" matches any run of characters, "?" any one, letters without
// regard to case (UTF-8 letters case-folded; ill-formed bytes match only
// themselves); "*.*" matches every name; a pattern holding "/" matches
// nothing.
//
// Filter: an entry is passed over when it is hidden, system, a volume label
// or a directory and the mask does not hold that bit; read-only and archive
// never pass an entry over.
//
// Names are byte strings as the file system gives them.

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace foldwise {

inline constexpr int faReadOnly = 0x01;
inline constexpr int faHidden = 0x02;
inline constexpr int faSysFile = 0x04;
inline constexpr int faVolumeID = 0x08;
inline constexpr int faDirectory = 0x10;
inline constexpr int faArchive = 0x20;

// A compiled name pattern.
class TNamePattern {
 public:
  explicit TNamePattern(std::string_view pattern);
  bool Matches(std::string_view name) const;
  bool MatchesEverything() const { return kind_ == Kind::All; }

 private:
  enum class Kind { All, Nothing, Ascii, Folded };
  Kind kind_;
  std::string ascii_;      // lower-cased, for Kind::Ascii
  std::u32string folded_;  // case-folded code points, for Kind::Folded and, against
                           // names that are not ASCII, for Kind::Ascii
};

// An open descriptor owned by whoever still holds it: closed when the last
// holder lets go, on whatever thread that is.
class TSharedDescriptor {
 public:
  explicit TSharedDescriptor(int fd) : fd_(fd) {}
  ~TSharedDescriptor();
  TSharedDescriptor(const TSharedDescriptor&) = delete;
  TSharedDescriptor& operator=(const TSharedDescriptor&) = delete;
  int Descriptor() const { return fd_; }

 private:
  int fd_;
};

// One directory's entries, read at once in the order the file system gives
// them. The directory stays open (one descriptor) for the stat calls of the
// search until Close() or CloseDescriptor(); the entries stay readable
// after that. Once read, searches of separate ranges of its entries may run
// on several threads at once.
class TDirListing {
 public:
  struct Entry {
    uint32_t nameOffset;
    uint32_t nameLength;
    unsigned char type;  // DT_* from the directory read, DT_UNKNOWN if none
    bool statDone = false;
    bool statFailed = false;
    int statError = 0;  // errno of the failed stat
    mode_t mode = 0;
    uint32_t links = 0;  // st_nlink, at most UINT32_MAX
    int64_t size = 0;
    int64_t blocks = 0;  // st_blocks: units of 512 bytes allocated
    int64_t mtime = 0;   // st_mtime: seconds since the epoch
    dev_t device = 0;
    ino_t inode = 0;  // as the directory read gave it, until a stat gives its own
  };

  TDirListing() = default;
  ~TDirListing() { Close(); }
  TDirListing(const TDirListing&) = delete;
  TDirListing& operator=(const TDirListing&) = delete;

  // Opens `name` relative to the directory `parentFd` (AT_FDCWD: the working
  // directory), without following a final link when `noFollow`, and reads
  // its entries. False when it cannot be opened or read.
  bool Open(int parentFd, const char* name, bool noFollow);
  // Takes over an open directory descriptor and reads its entries; `st` is
  // its fstat when the caller has it already. `shortReadEnds`: its file
  // system fills every read of entries unless the directory ends, so a
  // read that leaves room for more is the last (one system call fewer).
  bool Adopt(int fd, const struct stat* st = nullptr, bool shortReadEnds = false);
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // Lets go of the descriptor; the entries stay.
  void CloseDescriptor() { Close(); }
  // The descriptor, shared from now on with whoever takes the result: it
  // stays open until the listing and every other holder let go of it. Null
  // when the listing holds none.
  std::shared_ptr<TSharedDescriptor> ShareDescriptor();
  // Puts a descriptor of the same directory back, for later stat calls.
  void RestoreDescriptor(int fd);
  void Close();

  const struct stat& DirStat() const { return dirStat_; }
  size_t Count() const { return entries_.size(); }
  // The entries it has room for without growing.
  size_t Room() const { return entries_.capacity(); }
  // The name, as the file system gives it; NameData(i) is NUL-terminated.
  const char* NameData(size_t i) const { return names_.data() + entries_[i].nameOffset; }
  std::string_view Name(size_t i) const {
    return std::string_view(names_).substr(entries_[i].nameOffset, entries_[i].nameLength);
  }
  // Attribute bits; looks the entry up with a stat only where the type is
  // unknown from the directory read, and gives -1 when that stat fails.
  int Attributes(size_t i);
  // Size of the entry itself (a link's own size); false when it cannot be
  // looked at. At most one stat per entry. Once an entry has been looked
  // at, its kind is the stat's, whatever the directory read said (the tree
  // may have changed in between).
  bool Size(size_t i, int64_t& size);
  // The rest of the entry's stat, valid once Size(i) gave true.
  const Entry& EntryAt(size_t i) const { return entries_[i]; }
  // How many entries may be directories by the kinds the read gave
  // (a directory, or a kind not given), counting up to `atMost`.
  size_t MaybeDirectories(size_t atMost = SIZE_MAX) const;
  // The entry's inode number: the directory read's, or its stat's once
  // one was made.
  ino_t Inode(size_t i) const { return entries_[i].inode; }
  // Whether a stat of the entry was made and failed, and its errno.
  bool StatFailed(size_t i) const { return entries_[i].statFailed; }
  // Whether any stat of the listing's entries failed.
  bool AnyStatFailed() const { return failed_stats_.load(std::memory_order_relaxed) > 0; }
  int StatError(size_t i) const { return entries_[i].statError; }

 private:
  bool ReadEntries(bool shortReadEnds);
  void AddEntry(const char* name, unsigned char type, ino_t inode);
  bool Stat(size_t i);

  int fd_ = -1;
  std::shared_ptr<TSharedDescriptor> shared_;  // fd_'s owner once shared
  struct stat dirStat_ {};
  std::string names_;  // every name followed by its NUL
  std::vector<Entry> entries_;
  std::atomic<size_t> failed_stats_{0};
};

// The search record: the current entry's name, size and attributes, and
// for a file (a search that wants sizes) its allocated blocks, modification
// time, link count and identity.
struct TSearchRec {
  std::string Name;
  int64_t Size = 0;
  int Attr = 0;
  int64_t Blocks = 0;
  int64_t Time = 0;  // the modification time, seconds since the epoch
  uint32_t Links = 0;
  dev_t Device = 0;
  ino_t Inode = 0;

  // Search state.
  std::shared_ptr<TDirListing> ownedListing;
  TDirListing* listing = nullptr;
  size_t next = 0;
  size_t end = SIZE_MAX;  // the search stops before this entry
  std::shared_ptr<const TNamePattern> pattern;
  int excluded = 0;
  bool wantSize = true;
};

// Starts a search of `pathPattern` (a directory path, "/", then a pattern);
// 0 and the first passing entry in `rec`, or nonzero when none passes or the
// directory cannot be read.
int FindFirst(const std::string& pathPattern, int attr, TSearchRec& rec);
// The same over a directory already read. With `wantSize` false, Size is
// left 0 and no stat is made for it (a search that only needs the names).
int FindFirst(TDirListing& listing, std::string_view pattern, int attr, TSearchRec& rec,
              bool wantSize = true);
// The same with a pattern compiled once for many searches.
int FindFirst(TDirListing& listing, std::shared_ptr<const TNamePattern> pattern, int attr,
              TSearchRec& rec, bool wantSize = true);
// The same over the entries [first, last) of the listing only.
int FindFirst(TDirListing& listing, std::shared_ptr<const TNamePattern> pattern, int attr, TSearchRec& rec,
              size_t first, size_t last);
// 0 and the next passing entry, or nonzero when none is left.
int FindNext(TSearchRec& rec);
// Ends the search; harmless on a search that found nothing.
void FindClose(TSearchRec& rec);

// True when the open directory `fd` is the root of a kernel virtual file
// system (proc, sysfs, devtmpfs, cgroup and the like), whose entries are
// not files on a disk. Safe to call from several threads.
bool IsKernelVirtualFileSystem(int fd, dev_t dev);

// A test hook: every read of a directory's entries first sleeps `delay`
// (0, the default: none), as on a slow disk. Safe to set from any thread.
void SetDirectoryReadDelay(std::chrono::microseconds delay);

}  // namespace foldwise
