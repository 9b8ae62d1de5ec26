#include "DirectorySizing.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <memory_resource>
#include <optional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Descriptors.h"
#include "DirOpen.h"
#include "DirSearch.h"
#include "DirStats.h"
#include "Exceptions.h"
#include "Exclusion.h"
#include "HelperThreads.h"
#include "Messages.h"
#include "ReadAhead.h"
#include "ResultLine.h"
#include "SortableList.h"
#include "ThousandSeparator.h"

namespace foldwise {

int64_t SubTotalSize = 0;
int64_t SubTotalFiles = 0;
std::atomic<bool> StopSizing{false};
bool CheckKeptTrees = false;

void InterruptSizing() { StopSizing = true; }

int DefaultThreads() {
  // Measured on 2, 4 and 15 processors (the processors this process may run
  // on): a thread per processor is fastest, two beating one on two
  // processors as well, since the scan reads on by itself while its one
  // worker reads; more threads than processors only wait for them.
  cpu_set_t set;
  int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                                : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(processors, 1, 16);
}

std::string AddBackslash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

int AttributeMask(TFileType type) {
  int mask = 0;
  if (type.Contains(ftReadOnly)) mask |= faReadOnly;
  if (type.Contains(ftHidden)) mask |= faHidden;
  if (type.Contains(ftSystem)) mask |= faSysFile;
  if (type.Contains(ftVolumeID)) mask |= faVolumeID;
  if (type.Contains(ftArchive)) mask |= faArchive;
  return mask;
}

TCountRules TDirectorySizing::CountRules() const { return TCountRules{file_specs_, AttributeMask(file_type_), options_}; }

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

namespace {

// Whether `dir` may hold `count` subdirectories or more, from the kinds the
// directory read gave: a cheap look before the names are gathered.
bool MayHoldSubdirectories(const TDirListing& dir, size_t count) { return dir.MaybeDirectories(count) >= count; }

bool SameDirectory(int fd, const struct stat& expected) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == expected.st_dev && st.st_ino == expected.st_ino;
}

// How many levels keep their directory open while a subdirectory is
// scanned: a quarter of the descriptor limit, at most 32.
size_t HeldLevelsLimit() { return std::min<size_t>(32, DescriptorLimit() / 4); }

}  // namespace

// The directory lines of a run, recorded by the scan and written once its
// walk is over, in parallel: a line takes the scan next to nothing, and the
// walk is not shared with a thread writing text. (A thread writing beside
// the walk measured slower at every level count.)
class LineWriter {
 public:
  // On the scan's thread: the line of `entry`, with `separator`, is next.
  void Add(TResultEntry& entry, char separator) {
    if (items_.empty()) separator_ = separator;
    if (separator != separator_) one_separator_ = false;
    items_.push_back({&entry, separator});
  }
  // Whether every line has the same separator.
  bool OneSeparator() const { return one_separator_; }

  // Every line with its entry, in the order `orderOf` gives (for each
  // place, the index of the line added there; none, or empty: in the order
  // added), written on up to `threads` threads, one for each kLinesPerPart
  // lines, as far as threads are to be had. The helpers start while this
  // thread works out the order, then all take runs of kLinesPerTake places
  // in turn and write their lines there, so that no line is moved again,
  // and a thread that gets less of the processors than the others writes
  // fewer. Rethrows what failed the order or the writing. Leaves room for
  // `roomAfter` more lines, so that the lines that follow do not move them
  // all.
  std::vector<TStringList::Item> Finish(int threads, const std::function<std::vector<int>()>& orderOf,
                                        size_t roomAfter) {
    constexpr size_t kLinesPerPart = 2048;
    constexpr size_t kLinesPerTake = 256;
    const size_t count = items_.size();
    std::vector<TStringList::Item> lines;  // made by the first helper
    std::vector<int> order;
    // At most kMostWriters: each line is an allocation, and more threads
    // than the allocator has arenas (the read-ahead leaves it eight) wait
    // for one another's; 15 took three times the processor time of 7.
    constexpr size_t kMostWriters = 8;
    const size_t parts =
        std::clamp<size_t>(count / kLinesPerPart, 1, std::min<size_t>(kMostWriters, std::max(threads, 1)));
    std::vector<std::exception_ptr> errors(parts);
    std::exception_ptr roomError;
    // Opened once the order is known and the lines have their room, or to
    // abandon the writing when either could not be.
    struct Gate {
      std::mutex mutex;
      std::condition_variable opened;
      int waiting = 2;  // for the order and for the room
      bool abandon = false;
      void Done(bool ok) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (!ok) abandon = true;
          if (waiting > 0) --waiting;
        }
        opened.notify_all();
      }
      // Whether to write, once open.
      bool Pass() {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return waiting == 0 || abandon; });
        return !abandon;
      }
    } gate;
    const auto makeRoom = [&] {
      try {
        lines.reserve(count + roomAfter);
        lines.resize(count);
        gate.Done(true);
      } catch (...) {
        roomError = std::current_exception();
        gate.Done(false);
      }
    };
    std::atomic<size_t> next{0};
    const auto write = [&](size_t part) {
      if (!gate.Pass()) return;
      try {
        // In the order of a sort, each line's entry and path lie anywhere
        // in memory: they are asked for some lines ahead, a step at a time
        // (the item, then the entry it points to, then the path's text).
        constexpr size_t kAhead = 8;
        const auto at = [&](size_t k) -> const Item& {
          return items_[order.empty() ? k : static_cast<size_t>(order[k])];
        };
        for (size_t first; (first = next.fetch_add(kLinesPerTake, std::memory_order_relaxed)) < count;) {
          const size_t last = std::min(first + kLinesPerTake, count);
          for (size_t k = first; k < last; ++k) {
            if (k + 3 * kAhead < last) __builtin_prefetch(&at(k + 3 * kAhead));
            if (k + 2 * kAhead < last) __builtin_prefetch(at(k + 2 * kAhead).entry);
            if (k + kAhead < last) {
              const std::string& path = at(k + kAhead).entry->path;
              for (size_t offset = 0; offset < path.size(); offset += 64) __builtin_prefetch(path.data() + offset);
            }
            const Item& item = at(k);
            lines[k].string = DirectoryLine(item.entry->bytes, item.entry->files, item.entry->path, item.separator);
            lines[k].object = item.entry;
          }
        }
      } catch (...) {
        errors[part] = std::current_exception();
      }
    };
    {
      // The helpers, the first of which starts the others and makes the
      // room for the lines while this thread works out the order, so that
      // neither waits for the other.
      std::optional<THelperThreads> helpers;
      // Whatever leaves this block lets the helpers go first.
      struct Open {
        Gate& gate;
        ~Open() { gate.Done(false); }
      } open{gate};
      if (parts > 1) helpers.emplace(parts - 1, write, makeRoom);
      if (!helpers || !helpers->Started()) makeRoom();  // alone
      if (orderOf) order = orderOf();
      if (!order.empty() && order.size() != count) throw std::logic_error("An order of lines differs from them in number");
      gate.Done(true);
      write(0);
    }
    if (roomError) std::rethrow_exception(roomError);
    for (const std::exception_ptr& error : errors)
      if (error) std::rethrow_exception(error);
    return lines;
  }

 private:
  struct Item {
    TResultEntry* entry;
    char separator;
  };
  std::vector<Item> items_;
  char separator_ = 0;
  bool one_separator_ = true;
};

// One scan of a tree, depth first, with an explicit stack of levels, so
// that depth is bounded by memory and not by the thread's stack.
//
// Descriptors stay bounded whatever the depth: a directory is read whole;
// the top levels keep theirs open while a subdirectory is scanned, deeper
// ones close it first and regain it afterwards by opening ".." from the
// subdirectory (checked against the directory's device and inode; where
// that fails, by walking down again from the top). Every directory is
// opened relative to its parent, so no full path is handed to the system
// and paths may exceed PATH_MAX. When the process runs out of descriptors,
// the scan gives up every descriptor but the innermost directory's and
// tries again; only when even that is not enough does it fail, with an
// exception, rather than count short.
class Scan {
 public:
  Scan(TDirectorySizing& owner, std::vector<std::shared_ptr<const TNamePattern>> specs, int mask,
       TDirectorySizing::PendingLines& pending)
      : owner_(owner),
        pending_(pending),
        specs_(std::move(specs)),
        mask_(mask),
        options_(owner.CountOptions()),
        exclusion_(owner.exclusion_),
        held_limit_(HeldLevelsLimit()) {
    owner_.scan_path_ = &path_;
    SetDescriptorReserve(owner_.DescriptorReserve());
    // The scan's own thread reads too: the others are workers reading
    // ahead, once there is something for them.
    ahead_wanted_ = owner_.Threads() > 1;
    if (owner_.building_ != nullptr) {
      builder_ = std::make_unique<TScanTreeBuilder>(*owner_.building_);
      builder_->Record(owner_.tree_steps_);
    }
    if (owner_.OnFile) on_file_ = &owner_.OnFile;
  }
  ~Scan() {
    // The levels' nodes go back to the read-ahead, which frees them once
    // its workers have stopped.
    stack_.clear();
    owner_.scan_path_ = nullptr;
    if (top_fd_ >= 0) close(top_fd_);
    SetDescriptorReserve(0);
  }
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  void Run(const std::string& path, int64_t level);
  // After a stop: the kept tree's directories still open end where their
  // counts stand.
  void EndOpenDirectories() {
    if (builder_ == nullptr) return;
    while (builder_->Depth() > 0) builder_->EndDir();
  }

 private:
  // One directory on the current path.
  struct Level {
    std::unique_ptr<TDirListing> dir;  // null: the directory could not be read
    int64_t level = 0;                 // the count after this directory's countdown
    size_t mark = 0;                   // path_'s length before this directory's name
    const char* name = nullptr;        // its name in the parent's listing (below the top)
    TSearchRec subdirs;                // the search of its subdirectories
    TReadAhead::NodeOwner own;         // its node, when the scan read it itself
    TReadAhead::Node* node = nullptr;  // its subdirectories, read ahead
    size_t entered = 0;                // subdirectories entered so far
    // Its subdirectories as found by the thread that read it ahead, when
    // `listed`: no search of its own.
    std::vector<uint32_t> subdirIndices;
    bool listed = false;
    bool searching = false;
    bool stopped = false;  // the rest of its subdirectories cannot be walked
  };

  // Counts the directory's files and writes its own-files line, then puts
  // it on the stack for its subdirectories; false when the scan was
  // interrupted on the way. `found`: what the searches find in it, worked
  // out where it was read ahead.
  bool Begin(std::unique_ptr<TDirListing> dir, int64_t level, size_t mark, const char* name,
             TReadAhead::Node* node = nullptr, TDirFound* found = nullptr);
  // Enters the subdirectory `name` of the innermost level, whose entry gave
  // the inode number `inode`.
  void Enter(const char* name, ino_t inode);
  // The same with the subdirectory read ahead.
  void EnterRead(TDirRead read, TReadAhead::Node* node, const char* name, int64_t level, size_t mark);
  // Whether the subdirectory just opened as `fd` (with stat `st`) under
  // `parent` is left out, as a kernel file system or a loop: reported and
  // its name taken off the path when it is.
  bool LeftOut(int fd, const struct stat& st, const TDirListing& parent, size_t mark);
  // Leaves out the subdirectory `name` of `parent`, excluded: reported and
  // its name taken off the path.
  void Exclude(const TDirListing& parent, const char* name, size_t mark);
  // The innermost directory's path below the top ("" for the top, else
  // each name followed by "/"), up to `end` of path_.
  std::string_view Place(size_t end) const { return std::string_view(path_).substr(top_length_, end - top_length_); }
  // Writes the subtree line of the innermost level and takes it off the
  // stack, regaining its parent's descriptor where needed.
  void Finish();
  // The descriptor of the directory `expected` again, or -1.
  int Regain(int fromChild, const struct stat& expected);
  int WalkFromTop(const struct stat& expected);
  // openat that, when the process is out of descriptors, gives up the
  // others and tries again; -1 with errno for any other failure.
  int OpenDirectory(int parentFd, const char* name, int flags);
  TFileSystemTraitsCache file_systems_;
  // Closes every descriptor but the innermost level's; false when there
  // was none to close.
  bool ReleaseDescriptors();
  [[noreturn]] void OutOfDescriptors(const std::string& path, int error);

  void AddLine(TLineKind kind) { owner_.AddEntryLine(SubTotalSize, SubTotalFiles, kind, path_, pending_); }
  void AddFile(const TSearchRec& rec);
  // Keeps the file just counted for `bytes` in the tree; `first`: its
  // first count (it is stored then, and only counted again later).
  void Keep(const TSearchRec& rec, int64_t bytes, bool first);
  // Enters the directory `name` (null: the top, as given) in the tree.
  void KeepDirectory(const TDirListing* dir, const char* name);
  // Adds files of `bytes` in all, `saturated` when that sum passed the
  // largest count.
  void AddFiles(int64_t bytes, int64_t files, bool saturated);
  void Report(TSkipKind kind, std::string path, int error);

  TDirectorySizing& owner_;
  TDirectorySizing::PendingLines& pending_;
  std::vector<std::shared_ptr<const TNamePattern>> specs_;
  int mask_;
  TCountOptions options_;
  std::shared_ptr<const TExclusion> exclusion_;  // null: nothing excluded
  size_t held_limit_;
  int top_fd_ = -1;
  dev_t top_dev_ = 0;
  // The files with more than one link counted so far (LinksOnce).
  struct FileIdHash {
    size_t operator()(const std::pair<dev_t, ino_t>& id) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(id.second) * 0x9E3779B97F4A7C15ull ^ id.first);
    }
  };
  std::unordered_set<std::pair<dev_t, ino_t>, FileIdHash> linked_;
  std::string top_path_;  // as given, to open the top again when top_fd_ was given up
  // The levels below this one hold no descriptor: given up at an earlier
  // shortage and not regained since.
  size_t open_from_ = 0;
  std::string path_;  // one buffer for every level: each appends and trims
  size_t top_length_ = 0;  // the top's part of path_
  std::vector<Level> stack_;
  // The search of a directory's files, one for every directory: its name
  // keeps its room, where a fresh one would allocate for each directory
  // with a long name in it.
  TSearchRec file_search_;
  // The readable directories on the path; its nodes come from a pool, since
  // one is made and freed for every directory.
  std::pmr::unsynchronized_pool_resource ancestor_pool_;
  std::pmr::set<std::pair<dev_t, ino_t>> ancestors_{&ancestor_pool_};
  // Last, so that its workers stop before the rest goes.
  std::unique_ptr<TReadAhead> read_ahead_;
  // The read-ahead, started the first time the scan has something for it:
  // a directory of several subdirectories, or a big one's stats. A run that
  // never has (a chain of lone directories, a small tree) starts no thread
  // and does what a run on one thread does. Null without it.
  TReadAhead* ReadAhead() {
    if (read_ahead_ == nullptr && ahead_wanted_) {
      ahead_wanted_ = false;
      read_ahead_ = std::make_unique<TReadAhead>(owner_.Threads() - 1, TReadPlan{specs_, mask_, options_, exclusion_});
      // Not one thread to be had: the plain read.
      if (!read_ahead_->HasWorkers()) read_ahead_.reset();
    }
    return read_ahead_.get();
  }
  bool ahead_wanted_ = false;
  // Builds the kept tree, when the run keeps one.
  std::unique_ptr<TScanTreeBuilder> builder_;
  // With several specifications: the entries of the directory being
  // counted that were counted already (a file is kept once, and is one
  // file to OnFile, however many specifications count it).
  std::vector<bool> counted_;
  // The sizing's OnFile, when set.
  const std::function<void(const TCountedFile&)>* on_file_ = nullptr;
};

namespace {

bool OutOfDescriptorsError(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace

void Scan::Report(TSkipKind kind, std::string path, int error) {
  TSkipTally& tally = owner_.skipped_;
  switch (kind) {
    case TSkipKind::UnreadableDirectory: ++tally.unreadableDirectories; break;
    case TSkipKind::UnreadableEntry: ++tally.unreadableEntries; break;
    case TSkipKind::Loop: ++tally.loops; break;
    case TSkipKind::VirtualFileSystem: ++tally.virtualFileSystems; break;
    case TSkipKind::OtherFileSystem: ++tally.otherFileSystems; break;
    case TSkipKind::Excluded: ++tally.excluded; break;
  }
  const bool unreadable = kind == TSkipKind::UnreadableDirectory || kind == TSkipKind::UnreadableEntry;
  if (!unreadable && !owner_.OnSkip) return;
  TSkipped skipped{kind, std::move(path), error};
  if (owner_.OnSkip) owner_.OnSkip(skipped);
  if (unreadable && tally.first.size() < TSkipTally::kListed) tally.first.push_back(std::move(skipped));
}

void Scan::AddFile(const TSearchRec& rec) {
  if (options_.FiltersAge() && !options_.CountsTime(rec.Time)) return;
  // A further name of a file already counted counts as nothing.
  if (options_.linksOnce && rec.Links > 1 && !linked_.emplace(rec.Device, rec.Inode).second) return;
  const int64_t bytes = options_.Bytes(rec);
  AddFiles(bytes, 1, false);
  if (builder_ == nullptr && on_file_ == nullptr) return;
  bool first = true;
  if (specs_.size() > 1) {
    const size_t index = rec.next - 1;
    if (counted_.size() <= index) counted_.resize(rec.listing->Count());
    first = !counted_[index];
    counted_[index] = true;
  }
  if (builder_ != nullptr) Keep(rec, bytes, first);
  if (on_file_ != nullptr) (*on_file_)(TCountedFile{path_, rec.Name, bytes, rec.Size, rec.Blocks, rec.Time, first, TScanTree::kNone});
}

void Scan::Keep(const TSearchRec& rec, int64_t bytes, bool first) {
  if (first) {
    TScanTree::File file;
    file.name = rec.Name;
    file.size = rec.Size;
    file.blocks = rec.Blocks;
    file.mtime = rec.Time;
    if (rec.Links > 1) {
      file.links = rec.Links;
      file.device = rec.Device;
      file.inode = rec.Inode;
    }
    builder_->AddFile(file);
  }
  builder_->Count(bytes, rec.Blocks, 1, rec.Time);
}

void Scan::KeepDirectory(const TDirListing* dir, const char* name) {
  // An unreadable directory is on its parent's device, for all it tells.
  const uint64_t device = dir != nullptr                 ? dir->DirStat().st_dev
                          : builder_->Depth() > 0         ? owner_.building_->DeviceOf(builder_->Current())
                                                          : 0;
  if (name != nullptr) {
    builder_->BeginDir(name, device);
  } else {
    builder_->BeginDir(top_path_, device);
  }
  if (dir == nullptr) builder_->SetState(TDirState::Unreadable);
}

void Scan::AddFiles(int64_t size, int64_t count, bool saturated) {
  // The counts only go up, so a sum adds up to the same as its files one
  // by one, stopping at the largest count.
  bool capped = saturated;
  int64_t bytes = owner_.TotDirSizes();
  int64_t files = owner_.TotDirFiles();
  capped |= AddCapped(bytes, size);
  capped |= AddCapped(files, count);
  capped |= AddCapped(SubTotalSize, size);
  capped |= AddCapped(SubTotalFiles, count);
  owner_.SetTotDirSizes(bytes);
  owner_.SetTotDirFiles(files);
  if (capped) owner_.skipped_.saturated = true;
}

void Scan::Run(const std::string& path, int64_t level) {
  auto top = std::make_unique<TDirListing>();
  path_ = AddBackslash(path);
  top_length_ = owner_.PlaceOffset() > 0 && owner_.PlaceOffset() <= path_.size() ? owner_.PlaceOffset() : path_.size();
  top_path_ = path;
  // The top directory is opened as typed; a link there is followed.
  bool readable = !path.empty() && top->Open(AT_FDCWD, path.c_str(), false);
  if (readable && InDescriptorReserve(top->Descriptor())) {
    // Among the descriptors left to the rest of the process.
    top.reset();
    errno = EMFILE;
    readable = false;
  }
  if (!readable) {
    const int error = errno;
    if (OutOfDescriptorsError(error)) OutOfDescriptors(path_, error);
    Report(TSkipKind::UnreadableDirectory, path_, error);
    top.reset();
  } else {
    top_fd_ = KeepOutOfReserve(dup(top->Descriptor()));  // for WalkFromTop; the scan goes on without it
    top_dev_ = top->DirStat().st_dev;
    ancestors_.emplace(top->DirStat().st_dev, top->DirStat().st_ino);
    if (TReadAhead::SharesStats(*top) && ReadAhead() != nullptr) read_ahead_->ShareStats(*top);
  }
  if (!Begin(std::move(top), level, 0, nullptr)) return;

  static const auto kEverything = std::make_shared<const TNamePattern>("*.*");
  while (!stack_.empty()) {
    Level& current = stack_.back();
    int found = -1;
    if (current.stopped || current.dir == nullptr) {
      found = -1;
    } else if (current.listed) {
      // Found by the thread that read it: only its subdirectories.
      if (current.entered < current.subdirIndices.size()) {
        ProcessMessages();
        if (StopSizing) return;
        const uint32_t index = current.subdirIndices[current.entered];
        Enter(current.dir->NameData(index), current.dir->Inode(index));
        if (StopSizing) return;
        continue;
      }
    } else if (!current.searching) {
      current.searching = true;
      found = FindFirst(*current.dir, kEverything, options_.SubdirectoryMask(), current.subdirs, false);
    } else {
      found = FindNext(current.subdirs);
    }
    if (found != 0) {
      Finish();
      if (StopSizing) return;
      continue;
    }
    // Also yield between directories, so that a tree with few or no
    // matching files keeps the window responsive too.
    ProcessMessages();
    if (StopSizing) return;
    if ((current.subdirs.Attr & faDirectory) == 0) continue;
    Enter(current.dir->NameData(current.subdirs.next - 1), current.dir->Inode(current.subdirs.next - 1));
    if (StopSizing) return;
  }
}

bool Scan::Begin(std::unique_ptr<TDirListing> dir, int64_t level, size_t mark, const char* name,
                 TReadAhead::Node* node, TDirFound* found) {
  if (level > 0) {
    if (level > 1) SubTotalSize = SubTotalFiles = 0;
    --level;
  }
  if (builder_ != nullptr) KeepDirectory(dir.get(), name);
  // A kept tree and OnFile need each file: the searches are made here.
  if (dir != nullptr && found != nullptr && found->counted && builder_ == nullptr && on_file_ == nullptr) {
    if (found->files > 0) AddFiles(found->bytes, found->files, found->saturated);
    ProcessMessages();
    if (StopSizing) return false;
  } else if (dir != nullptr) {
    counted_.clear();
    TSearchRec& rec = file_search_;
    for (const auto& spec : specs_) {
      for (int more = FindFirst(*dir, spec, mask_, rec); more == 0;) {
        AddFile(rec);
        more = FindNext(rec);
        ProcessMessages();
        if (StopSizing) return false;
      }
    }
    FindClose(rec);
  }
  if (StopSizing) return false;
  if (level > 1) AddLine(TLineKind::OwnFiles);
  Level entry;
  entry.dir = std::move(dir);
  entry.level = level;
  entry.mark = mark;
  entry.name = name;
  entry.node = node;
  if (entry.dir != nullptr && found != nullptr && found->listed) {
    entry.subdirIndices = std::move(found->subdirs);
    entry.listed = true;
  }
  if (node == nullptr && entry.dir != nullptr && entry.dir->IsOpen() && MayHoldSubdirectories(*entry.dir, 2) &&
      ReadAhead() != nullptr) {
    // Read by the scan itself: what lies below it can still be read ahead
    // (not a lone subdirectory, which is the scan's own next step).
    entry.own = read_ahead_->Submit(*entry.dir, SubdirectoryNames(*entry.dir, options_), Place(path_.size()));
    entry.node = entry.own.get();
  }
  stack_.push_back(std::move(entry));
  return true;
}

void Scan::Enter(const char* name, ino_t inode) {
  const size_t mark = path_.size();
  path_ += name;
  path_ += '/';
  const int64_t level = stack_.back().level;
  TDirListing& parent = *stack_.back().dir;
  const size_t index = stack_.back().entered++;

  TDirRead ahead;
  TReadAhead::Node* aheadNode = nullptr;
  if (read_ahead_ != nullptr && read_ahead_->Take(stack_.back().node, index, ahead, aheadNode)) {
    EnterRead(std::move(ahead), aheadNode, name, level, mark);
    return;
  }
  // Decided before it is opened: what the read-ahead did not decide.
  if (exclusion_ != nullptr && exclusion_->LeavesOut(Place(mark), name, parent.Descriptor())) {
    Exclude(parent, name, mark);
    return;
  }
  // Without a stat where it lies on its parent's mount, on a file system
  // of one device per mount; else opened as any other.
  const TFileSystemTraits& traits = file_systems_.Of(parent.Descriptor(), parent.DirStat().st_dev);
  const TOpenedDirectory opened =
      OpenSubdirectoryWith(parent.Descriptor(), name, parent.DirStat().st_dev, inode, traits,
                           [this](int parentFd, const char* n, int flags) { return OpenDirectory(parentFd, n, flags); });
  if (opened.fd < 0) {
    // Unreadable: it is still a directory of the tree and gets its lines.
    Report(TSkipKind::UnreadableDirectory, path_, opened.error);
    Begin(nullptr, level, mark, name);
    return;
  }
  const struct stat& st = opened.st;
  if (LeftOut(opened.fd, st, parent, mark)) {
    close(opened.fd);
    return;
  }

  auto child = std::make_unique<TDirListing>();
  if (!child->Adopt(opened.fd, &st, opened.readsFill)) {
    Report(TSkipKind::UnreadableDirectory, path_, errno != 0 ? errno : EIO);
    Begin(nullptr, level, mark, name);
    return;
  }
  if (TReadAhead::SharesStats(*child) && ReadAhead() != nullptr) read_ahead_->ShareStats(*child);
  // Deep levels give up their descriptor while the subdirectory is scanned.
  if (stack_.size() > held_limit_) parent.CloseDescriptor();
  ancestors_.emplace(st.st_dev, st.st_ino);
  if (!Begin(std::move(child), level, mark, name)) ancestors_.erase({st.st_dev, st.st_ino});
}

bool Scan::LeftOut(int fd, const struct stat& st, const TDirListing& parent, size_t mark) {
  // Kernel virtual file systems are system entries and never entered; a
  // directory already on the path (a bind mount of an ancestor) neither;
  // with OneFileSystem, no directory on another device than the top.
  TSkipKind kind;
  if (options_.LeavesOut(st.st_dev, top_dev_)) {
    kind = TSkipKind::OtherFileSystem;
  } else if (st.st_dev != parent.DirStat().st_dev && IsKernelVirtualFileSystem(fd, st.st_dev)) {
    kind = TSkipKind::VirtualFileSystem;
  } else if (ancestors_.count({st.st_dev, st.st_ino}) != 0) {
    kind = TSkipKind::Loop;
  } else {
    return false;
  }
  Report(kind, path_, 0);
  if (builder_ != nullptr) {
    const TDirState state = kind == TSkipKind::OtherFileSystem     ? TDirState::OtherFileSystem
                            : kind == TSkipKind::VirtualFileSystem ? TDirState::VirtualFileSystem
                                                                   : TDirState::Loop;
    builder_->AddLeftOut(std::string_view(path_).substr(mark, path_.size() - mark - 1), state, st.st_dev);
  }
  path_.resize(mark);
  return true;
}

void Scan::Exclude(const TDirListing& parent, const char* name, size_t mark) {
  Report(TSkipKind::Excluded, path_, 0);
  if (builder_ != nullptr) builder_->AddLeftOut(name, TDirState::Excluded, parent.DirStat().st_dev);
  path_.resize(mark);
}

void Scan::EnterRead(TDirRead read, TReadAhead::Node* node, const char* name, int64_t level, size_t mark) {
  // Left out or unreadable: nothing below it is needed.
  struct Drop {
    TReadAhead& ahead;
    TReadAhead::Node* node;
    ~Drop() {
      if (node != nullptr) ahead.Release(node);
    }
  } drop{*read_ahead_, node};
  if (read.excluded) {
    Exclude(*stack_.back().dir, name, mark);
    return;
  }
  if (!read.opened) {
    Report(TSkipKind::UnreadableDirectory, path_, read.error);
    Begin(nullptr, level, mark, name);
    return;
  }
  const struct stat& st = read.st;
  TDirListing& parent = *stack_.back().dir;
  // The same checks, in the same order, as for a directory the scan opens.
  if (LeftOut(read.listing != nullptr ? read.listing->Descriptor() : -1, st, parent, mark)) return;
  if (read.listing == nullptr) {
    Report(TSkipKind::UnreadableDirectory, path_, read.error);
    Begin(nullptr, level, mark, name);
    return;
  }
  // A directory read ahead with nothing below it comes without its
  // descriptor: it will open nothing, so its parent keeps its own.
  if (stack_.size() > held_limit_ && parent.IsOpen() && read.listing->IsOpen()) parent.CloseDescriptor();
  ancestors_.emplace(st.st_dev, st.st_ino);
  drop.node = nullptr;  // the level's now, released when it ends
  if (!Begin(std::move(read.listing), level, mark, name, node, &read.found)) {
    ancestors_.erase({st.st_dev, st.st_ino});
    if (node != nullptr) read_ahead_->Release(node);
  }
}

void Scan::Finish() {
  Level& done = stack_.back();
  if (read_ahead_ != nullptr) read_ahead_->Release(done.node);
  if (done.dir != nullptr && done.dir->AnyStatFailed()) {
    if (builder_ != nullptr) builder_->MarkPartlyUnreadable();
    // Entries whose stat failed were passed over by the searches.
    for (size_t i = 0; i < done.dir->Count(); ++i) {
      if (done.dir->StatFailed(i)) {
        Report(TSkipKind::UnreadableEntry, path_ + std::string(done.dir->Name(i)), done.dir->StatError(i));
      }
    }
  }
  if (StopSizing) return;
  if (done.level == 1) AddLine(TLineKind::Subtree);
  if (builder_ != nullptr) builder_->EndDir();

  if (stack_.size() >= 2) {
    TDirListing* parent = stack_[stack_.size() - 2].dir.get();
    if (parent != nullptr && !parent->IsOpen()) {
      const int fromChild = done.dir != nullptr && done.dir->IsOpen() ? done.dir->Descriptor() : -1;
      const int back = Regain(fromChild, parent->DirStat());
      if (back >= 0) {
        parent->RestoreDescriptor(back);
        open_from_ = std::min(open_from_, stack_.size() - 2);
      } else {
        stack_[stack_.size() - 2].stopped = true;
        if (builder_ != nullptr) builder_->MarkPartlyUnreadable();
        Report(TSkipKind::UnreadableDirectory, path_.substr(0, done.mark), errno != 0 ? errno : ENOENT);
      }
    }
  }
  if (done.dir != nullptr) ancestors_.erase({done.dir->DirStat().st_dev, done.dir->DirStat().st_ino});
  if (read_ahead_ != nullptr) read_ahead_->Dispose(std::move(done.dir));
  path_.resize(done.mark);
  stack_.pop_back();
}

int Scan::OpenDirectory(int parentFd, const char* name, int flags) {
  for (;;) {
    const int fd = KeepOutOfReserve(openat(parentFd, name, flags));
    if (fd >= 0 || !OutOfDescriptorsError(errno)) return fd;
    const int error = errno;
    if (!ReleaseDescriptors()) OutOfDescriptors(path_, error);
  }
}

bool Scan::ReleaseDescriptors() {
  // From now on every level gives up its descriptor before descending, and
  // nothing is read ahead.
  held_limit_ = 0;
  ahead_wanted_ = false;
  bool released = read_ahead_ != nullptr && read_ahead_->Cancel();
  for (size_t i = std::min(open_from_, stack_.size()); i + 1 < stack_.size(); ++i) {
    if (stack_[i].dir != nullptr && stack_[i].dir->IsOpen()) {
      stack_[i].dir->CloseDescriptor();
      released = true;
    }
  }
  // Not walked again at the next shortage: on a deep path that would cost
  // a pass over every level each time.
  if (!stack_.empty()) open_from_ = stack_.size() - 1;
  if (!released && top_fd_ >= 0) {
    close(top_fd_);
    top_fd_ = -1;
    released = true;
  }
  return released;
}

void Scan::OutOfDescriptors(const std::string& path, int error) {
  throw Exception("Too few file descriptors to go on: cannot open " + path + ": " + std::strerror(error));
}

int Scan::Regain(int fromChild, const struct stat& expected) {
  if (fromChild >= 0) {
    const int fd = OpenDirectory(fromChild, "..", kOpenDirectory);
    if (fd >= 0 && SameDirectory(fd, expected)) return fd;
    if (fd >= 0) close(fd);
  }
  return WalkFromTop(expected);
}

int Scan::WalkFromTop(const struct stat& expected) {
  // The walk's descriptor, closed should the run stop for want of
  // descriptors on the way.
  struct Walk {
    int fd = -1;
    ~Walk() {
      if (fd >= 0) close(fd);
    }
  } walk;
  // From the top's own descriptor or, where that was given up for want of
  // descriptors, from the top opened again as given.
  while (top_fd_ >= 0) {
    walk.fd = KeepOutOfReserve(fcntl(top_fd_, F_DUPFD_CLOEXEC, 0));
    if (walk.fd >= 0 || !OutOfDescriptorsError(errno)) break;
    const int error = errno;
    if (!ReleaseDescriptors()) OutOfDescriptors(path_, error);
  }
  if (walk.fd < 0 && top_fd_ < 0 && !top_path_.empty()) {
    walk.fd = OpenDirectory(AT_FDCWD, top_path_.c_str(), kOpenDirectory);
  }
  // The names of the levels below the top, down to the one before the
  // innermost (whose parent is the one regained).
  for (size_t i = 1; i + 1 < stack_.size(); ++i) {
    if (walk.fd < 0) return -1;
    const int next = OpenDirectory(walk.fd, stack_[i].name, kOpenDirectory | O_NOFOLLOW);
    close(walk.fd);
    walk.fd = next;
  }
  if (walk.fd < 0 || !SameDirectory(walk.fd, expected)) return -1;
  return std::exchange(walk.fd, -1);
}

TDirectorySizing::TDirectorySizing(TComponent* owner)
    : TComponent(owner), directory_(HomeDirectory()), result_list_(new TStringList) {}

TDirectorySizing::~TDirectorySizing() { delete result_list_; }

void TDirectorySizing::SetStartSizing(bool value) {
  start_sizing_ = false;
  if (!value) return;
  if (directory_.empty()) throw Exception("No directory given to size");
  exclusion_ = TExclusion::Of(options_);
  if (!append_items_) {
    result_list_->Clear();
    entries_.clear();
  }
  skipped_ = TSkipTally{};
  tot_dir_sizes_ = 0;
  tot_dir_files_ = 0;
  RunSizing(static_cast<int64_t>(levels_to_show_) + 2);
}

void TDirectorySizing::SizeDirectory(const std::string& path, int64_t levelCount) {
  exclusion_ = TExclusion::Of(options_);
  PendingLines pending;
  try {
    Walk(path, levelCount, pending);
    building_.reset();
    WritePendingLines(pending, nullptr);
  } catch (...) {
    building_.reset();
    DropPendingEntries(pending);
    throw;
  }
}

void TDirectorySizing::DropPendingEntries(PendingLines& pending) {
  if (pending.writer == nullptr) return;
  // No entry is left without its line.
  pending.writer.reset();
  entries_.resize(pending.first);
}

void TDirectorySizing::Walk(const std::string& path, int64_t levelCount, PendingLines& pending) {
  std::vector<std::shared_ptr<const TNamePattern>> specs;
  for (const std::string& spec : SplitFileSpecs(file_specs_))
    specs.push_back(std::make_shared<const TNamePattern>(spec));
  // The scan records the entries, and their lines are written after the
  // walk, unless someone watches the list change line by line.
  pending.first = entries_.size();
  if (!result_list_->OnChanging && !result_list_->OnChange) pending.writer = std::make_unique<LineWriter>();
  building_.reset();
  if (keep_tree_ || CheckKeptTrees) {
    building_ = std::make_shared<TScanTree>();
    TTreeOrigin& origin = building_->Origin();
    origin.directory = path;
    origin.fileSpecs = file_specs_;
    origin.fileTypeBits = file_type_.Bits();
    origin.options = options_;
  }
  Scan scan(*this, std::move(specs), AttributeMask(file_type_), pending);
  scan.Run(path, levelCount);
  if (StopSizing) scan.EndOpenDirectories();
}

void TDirectorySizing::WritePendingLines(PendingLines& pending, const std::function<std::vector<int>()>& order) {
  if (pending.writer == nullptr) return;
  // The lines come written in their order, which is worked out as the
  // threads that write them start, with room for the separator and the
  // summary line after them.
  result_list_->AddItems(pending.writer->Finish(threads_, order, 2));
}

void TDirectorySizing::AddEntryLine(int64_t bytes, int64_t files, TLineKind kind, const std::string& path,
                                    PendingLines& pending) {
  TResultEntry& entry = entries_.emplace_back(bytes, files, kind, path);
  if (pending.writer == nullptr) {
    result_list_->AddObject(DirectoryLine(bytes, files, path), &entry);
    return;
  }
  // With the separator in effect now: a handler may reload it between two
  // lines.
  pending.writer->Add(entry, ThousandSeparator());
}

bool TDirectorySizing::WriteRunLines(PendingLines& pending, bool fresh) {
  if (pending.writer == nullptr) return false;
  // Lines that sort on a count, all with one separator: the order follows
  // from the entries' counts, worked out while the lines are written, and
  // the list takes the lines in it.
  bool sorted = fresh && sort_field_ != sfDirName && pending.writer->OneSeparator() &&
                TSortableList::CountsSortAsValues();
  std::vector<uint64_t> values;
  if (sorted) values.reserve(entries_.size() - pending.first);
  for (size_t k = pending.first; sorted && k < entries_.size(); ++k) {
    const int64_t value = sort_field_ == sfDirSize ? entries_[k].bytes : entries_[k].files;
    sorted = value >= 0;  // written with a "-", a count would sort otherwise
    values.push_back(static_cast<uint64_t>(value));
  }
  std::function<std::vector<int>()> order;
  if (sorted) order = [this, &values] { return TSortableList::CountOrder(values, sort_ascending_, threads_); };
  WritePendingLines(pending, order);
  return sorted;
}

void TDirectorySizing::SortAndSummarise(bool sorted) {
  if (!sorted) {
    result_list_->SetSorted(false);
    TSortableList sorting(false);
    sorting.SetSorted(false);
    // The lines move item by item, not through the whole text, so that a
    // line holding a line break (from a directory name with one) stays one
    // line; moved, not copied.
    result_list_->MoveLinesTo(sorting);
    sorting.SetSortKey(SortKeyOf(sort_field_));
    sorting.SetAscending(sort_ascending_);
    sorting.Sort();
    result_list_->Clear();
    sorting.MoveLinesTo(*result_list_);
  }
  result_string_ = SummaryLine(tot_dir_sizes_, tot_dir_files_);
  result_list_->Add(SeparatorLine());
  result_list_->Add(result_string_);
}

void TDirectorySizing::RunSizing(int64_t levelCount) {
  struct LowerStop {
    ~LowerStop() { StopSizing = false; }
  } lowerStop;

  // Only this run's lines, in the scan's order, go into the sort.
  const bool fresh = result_list_->Count() == 0 && !result_list_->Sorted();
  tree_.reset();
  stopped_tree_.reset();
  PendingLines pending;
  bool sorted = false;
  try {
    Walk(directory_, levelCount, pending);
    if (!StopSizing) sorted = WriteRunLines(pending, fresh);
  } catch (...) {
    DropPendingEntries(pending);
    building_.reset();
    throw;
  }
  if (StopSizing) {
    pending.writer.reset();  // before the entries it points to go
    if (keep_tree_ && building_ != nullptr && !building_->Empty()) {
      building_->Origin().incomplete = true;
      stopped_tree_ = std::move(building_);
    }
    building_.reset();
    result_list_->Clear();
    entries_.clear();
    result_string_ = kInterruptedText;
    return;
  }
  if (CheckKeptTrees && building_ != nullptr) CheckTree(*building_, pending.first);
  if (keep_tree_) tree_ = std::move(building_);
  building_.reset();
  SortAndSummarise(sorted);
}

void TDirectorySizing::CheckTree(const TScanTree& tree, size_t first) const {
  size_t k = first;
  const auto fail = [](const std::string& what) { throw std::logic_error("The kept tree differs from its run: " + what); };
  ForEachLine(tree, static_cast<int64_t>(levels_to_show_) + 2,
              [&](int64_t bytes, int64_t files, TLineKind kind, const std::string& path) {
                if (k >= entries_.size()) fail("a line more, for " + path);
                const TResultEntry& e = entries_[k++];
                if (e.bytes != bytes || e.files != files || e.kind != kind || e.path != path)
                  fail("line " + std::to_string(k - first) + ": " + DirectoryLine(bytes, files, path) + " against " +
                       DirectoryLine(e.bytes, e.files, e.path));
              });
  if (k != entries_.size()) fail("lines missing from " + entries_[k].path);
  const TScanTree::Dir& top = tree.DirAt(TScanTree::kTop);
  if (top.bytes != tot_dir_sizes_ || top.files != tot_dir_files_)
    fail("totals " + SummaryLine(top.bytes, top.files) + " against " + SummaryLine(tot_dir_sizes_, tot_dir_files_));
}

namespace {

// What could not be read in a tree that was not scanned here.
TSkipTally TallyOf(const TScanTree& tree) {
  TSkipTally tally;
  // By the links, in the scan's order: an edited tree's numbers are not.
  tree.ForEachDir([&](TScanTree::Index d) {
    const TScanTree::Dir& dir = tree.DirAt(d);
    if ((dir.flags & TScanTree::kNotEntered) != 0) return;
    if (dir.state != TDirState::Unreadable && (dir.flags & TScanTree::kPartlyUnreadable) == 0) return;
    ++tally.unreadableDirectories;
    if (tally.first.size() < TSkipTally::kListed) tally.first.push_back({TSkipKind::UnreadableDirectory, tree.DirPath(d), EIO});
  });
  return tally;
}

}  // namespace

void TDirectorySizing::ShowTree(std::shared_ptr<TScanTree> tree) {
  if (tree == nullptr || tree->Empty()) throw Exception("No sizing to show");
  if (!append_items_) {
    result_list_->Clear();
    entries_.clear();
  }
  if (tree != tree_) {
    skipped_ = TallyOf(*tree);
    const TScanTree::Dir& top = tree->DirAt(TScanTree::kTop);
    if (top.bytes == INT64_MAX || top.files == INT64_MAX) skipped_.saturated = true;
  }
  stopped_tree_.reset();
  tree_ = std::move(tree);
  tot_dir_sizes_ = tree_->DirAt(TScanTree::kTop).bytes;
  tot_dir_files_ = tree_->DirAt(TScanTree::kTop).files;
  const bool fresh = result_list_->Count() == 0 && !result_list_->Sorted();
  PendingLines pending;
  pending.first = entries_.size();
  if (!result_list_->OnChanging && !result_list_->OnChange) pending.writer = std::make_unique<LineWriter>();
  bool sorted = false;
  try {
    ForEachLine(*tree_, static_cast<int64_t>(levels_to_show_) + 2,
                [&](int64_t bytes, int64_t files, TLineKind kind, const std::string& path) {
                  AddEntryLine(bytes, files, kind, path, pending);
                });
    sorted = WriteRunLines(pending, fresh);
  } catch (...) {
    DropPendingEntries(pending);
    throw;
  }
  SortAndSummarise(sorted);
}

}  // namespace foldwise
