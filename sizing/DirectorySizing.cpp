#include "DirectorySizing.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "DirSearch.h"
#include "Exceptions.h"
#include "Messages.h"
#include "ResultLine.h"
#include "SortableList.h"

namespace foldwise {

int64_t SubTotalSize = 0;
int64_t SubTotalFiles = 0;
bool StopSizing = false;

void InterruptSizing() { StopSizing = true; }

std::string AddBackslash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

namespace {

constexpr size_t kSpecListLimit = 10000;

// The file specifications of FileSpecs, split at ";" as the scan takes them:
// after each split the rest is cut to its first 10,000 characters; nothing
// is trimmed.
std::vector<std::string> SplitFileSpecs(std::string remaining) {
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

int AttributeMask(TFileType type) {
  int mask = 0;
  if (type.Contains(ftReadOnly)) mask |= faReadOnly;
  if (type.Contains(ftHidden)) mask |= faHidden;
  if (type.Contains(ftSystem)) mask |= faSysFile;
  if (type.Contains(ftVolumeID)) mask |= faVolumeID;
  if (type.Contains(ftArchive)) mask |= faArchive;
  return mask;
}

constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool SameDirectory(int fd, const struct stat& expected) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == expected.st_dev && st.st_ino == expected.st_ino;
}

// How many levels keep their directory open while a subdirectory is
// scanned: a quarter of the descriptor limit, at most 32.
size_t HeldLevelsLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 32;
  return std::min<size_t>(32, static_cast<size_t>(limit.rlim_cur / 4));
}

}  // namespace

// One scan of a tree. Holds a bounded number of descriptors whatever the
// depth: a directory is read whole; the top levels keep theirs open while
// a subdirectory is scanned, deeper ones close it first and regain it
// afterwards by opening ".." from the subdirectory (checked against the
// directory's device and inode; where that fails, by walking down again
// from the top). Every directory is opened relative to its parent, so no
// full path is handed to the system and paths may exceed PATH_MAX.
class Scan {
 public:
  Scan(TDirectorySizing& owner, std::vector<std::shared_ptr<const TNamePattern>> specs, int mask)
      : owner_(owner), specs_(std::move(specs)), mask_(mask), held_limit_(HeldLevelsLimit()) {
    owner_.scan_path_ = &path_;
  }
  ~Scan() {
    owner_.scan_path_ = nullptr;
    if (top_fd_ >= 0) close(top_fd_);
  }

  void Run(const std::string& path, int64_t level) {
    TDirListing top;
    // The top directory is opened as typed; a link there is followed.
    const bool readable = !path.empty() && top.Open(AT_FDCWD, path.c_str(), false);
    if (readable) {
      top_fd_ = dup(top.Descriptor());
      ancestors_.emplace_back(top.DirStat().st_dev, top.DirStat().st_ino);
    }
    path_ = AddBackslash(path);
    Directory(top, readable, level);
  }

 private:
  // Sizes the directory whose path is path_ (ending in "/").
  void Directory(TDirListing& dir, bool readable, int64_t level);
  // Enters the subdirectory `name` of `dir`; false when `dir` could not be
  // regained afterwards, which ends the walk of its other subdirectories.
  bool Enter(TDirListing& dir, const char* name, int64_t level);
  // A descriptor of the directory `expected` again, or -1.
  int Regain(int fromChild, const struct stat& expected);
  int WalkFromTop(const struct stat& expected);
  void AddLine() { owner_.ResultList().Add(DirectoryLine(SubTotalSize, SubTotalFiles, path_)); }

  TDirectorySizing& owner_;
  std::vector<std::shared_ptr<const TNamePattern>> specs_;
  int mask_;
  size_t held_limit_;
  int top_fd_ = -1;
  std::string path_;  // one buffer for every level: each appends and trims
  std::vector<std::pair<dev_t, ino_t>> ancestors_;
  std::vector<const char*> names_;  // components below the top, for WalkFromTop
};

void Scan::Directory(TDirListing& dir, bool readable, int64_t level) {
  if (level > 0) {
    if (level > 1) SubTotalSize = SubTotalFiles = 0;
    --level;
  }

  if (readable) {
    for (const auto& spec : specs_) {
      TSearchRec rec;
      for (int found = FindFirst(dir, spec, mask_, rec); found == 0;) {
        owner_.SetTotDirSizes(owner_.TotDirSizes() + rec.Size);
        SubTotalSize += rec.Size;
        owner_.SetTotDirFiles(owner_.TotDirFiles() + 1);
        ++SubTotalFiles;
        found = FindNext(rec);
        ProcessMessages();
        if (StopSizing) return;
      }
    }
  }

  if (StopSizing) return;
  if (level > 1) AddLine();

  if (readable) {
    static const auto kEverything = std::make_shared<const TNamePattern>("*.*");
    TSearchRec rec;
    for (int found = FindFirst(dir, kEverything, faDirectory, rec, false); found == 0; found = FindNext(rec)) {
      // Also yield between directories, so that a tree with few or no
      // matching files keeps the window responsive too.
      ProcessMessages();
      if (StopSizing) break;
      if ((rec.Attr & faDirectory) == 0) continue;
      if (!Enter(dir, rec.Name.c_str(), level)) break;
    }
  }

  if (StopSizing) return;
  if (level == 1) AddLine();
}

bool Scan::Enter(TDirListing& dir, const char* name, int64_t level) {
  const size_t mark = path_.size();
  path_ += name;
  path_ += '/';
  struct Trim {
    std::string& path;
    size_t mark;
    ~Trim() { path.resize(mark); }
  } trim{path_, mark};

  const int fd = openat(dir.Descriptor(), name, kOpenDir | O_NOFOLLOW);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    // Unreadable: it is still a directory of the tree and gets its lines.
    if (fd >= 0) close(fd);
    TDirListing none;
    Directory(none, false, level);
    return true;
  }
  // Kernel virtual file systems are system entries and never entered; a
  // directory already on the path (a bind mount of an ancestor) neither.
  if (st.st_dev != dir.DirStat().st_dev && IsKernelVirtualFileSystem(fd, st.st_dev)) {
    close(fd);
    return true;
  }
  for (const auto& [dev, ino] : ancestors_) {
    if (dev == st.st_dev && ino == st.st_ino) {
      close(fd);
      return true;
    }
  }

  TDirListing child;
  if (!child.Adopt(fd, &st)) {
    TDirListing none;
    Directory(none, false, level);
    return true;
  }
  const bool hold = ancestors_.size() <= held_limit_;
  if (!hold) close(dir.ReleaseDescriptor());
  {
    ancestors_.emplace_back(st.st_dev, st.st_ino);
    names_.push_back(name);
    struct Pop {
      Scan& scan;
      ~Pop() {
        scan.ancestors_.pop_back();
        scan.names_.pop_back();
      }
    } pop{*this};
    Directory(child, true, level);
  }
  if (hold) return true;
  const int back = Regain(child.IsOpen() ? child.Descriptor() : -1, dir.DirStat());
  child.Close();
  if (back < 0) return false;
  dir.RestoreDescriptor(back);
  return true;
}

int Scan::Regain(int fromChild, const struct stat& expected) {
  if (fromChild >= 0) {
    const int fd = openat(fromChild, "..", kOpenDir);
    if (fd >= 0 && SameDirectory(fd, expected)) return fd;
    if (fd >= 0) close(fd);
  }
  return WalkFromTop(expected);
}

int Scan::WalkFromTop(const struct stat& expected) {
  if (top_fd_ < 0) return -1;
  int fd = dup(top_fd_);
  for (const char* name : names_) {
    if (fd < 0) return -1;
    const int next = openat(fd, name, kOpenDir | O_NOFOLLOW);
    close(fd);
    fd = next;
  }
  if (fd >= 0 && SameDirectory(fd, expected)) return fd;
  if (fd >= 0) close(fd);
  return -1;
}


TDirectorySizing::TDirectorySizing(TComponent* owner)
    : TComponent(owner), directory_(HomeDirectory()), result_list_(new TStringList) {}

TDirectorySizing::~TDirectorySizing() { delete result_list_; }

void TDirectorySizing::SetStartSizing(bool value) {
  start_sizing_ = false;
  if (!value) return;
  if (directory_.empty()) throw Exception("No directory given to size");
  if (!append_items_) result_list_->Clear();
  tot_dir_sizes_ = 0;
  tot_dir_files_ = 0;
  RunSizing(static_cast<int64_t>(levels_to_show_) + 2);
}

void TDirectorySizing::SizeDirectory(const std::string& path, int64_t levelCount) {
  std::vector<std::shared_ptr<const TNamePattern>> specs;
  for (const std::string& spec : SplitFileSpecs(file_specs_))
    specs.push_back(std::make_shared<const TNamePattern>(spec));
  Scan(*this, std::move(specs), AttributeMask(file_type_)).Run(path, levelCount);
}

namespace {

// Copies the lines of one list into another item by item, so that a line
// holding a line break (from a directory name with one) stays one line.
void CopyLines(const TStringList& from, TStringList& to) {
  to.BeginUpdate();
  try {
    to.Clear();
    for (int i = 0; i < from.Count(); ++i) to.Add(from.Strings(i));
  } catch (...) {
    to.EndUpdate();
    throw;
  }
  to.EndUpdate();
}

}  // namespace

void TDirectorySizing::RunSizing(int64_t levelCount) {
  struct LowerStop {
    ~LowerStop() { StopSizing = false; }
  } lowerStop;

  SizeDirectory(directory_, levelCount);
  if (StopSizing) {
    result_list_->Clear();
    result_string_ = kInterruptedText;
    return;
  }

  result_list_->SetSorted(false);
  {
    TSortableList sorting(false);
    sorting.SetSorted(false);
    CopyLines(*result_list_, sorting);
    switch (sort_field_) {
      case sfDirSize: sorting.SetSortKey(1); break;
      case sfDirFile: sorting.SetSortKey(2); break;
      case sfDirName: sorting.SetSortKey(3); break;
    }
    sorting.SetAscending(sort_ascending_);
    sorting.Sort();
    CopyLines(sorting, *result_list_);
  }
  result_string_ = SummaryLine(tot_dir_sizes_, tot_dir_files_);
  result_list_->Add(SeparatorLine());
  result_list_->Add(result_string_);
}

}  // namespace foldwise
