/*
 * Reads directories through a descriptor and searches their entries by wildcard and attribute. A
 * listing takes in all names and kinds at once and calls stat for an entry only when something
 * needs it, keeping the outcome. A search record walks a listing by index: FindFirst sets it up,
 * FindNext resumes after the last match, and FindClose lets go of the listing. The record refers
 * to a listing it does not own, unless the search was started from a path, so the listing must
 * outlive the search. Separately, a file system is recognised as one the kernel makes up, by its
 * mount type or else its magic number.
 */
#include "DirSearch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace foldwise {
namespace {

// Microseconds to sleep for each directory adopted. Relaxed access is enough, as no other data
// depends on the value.
std::atomic<int64_t> g_read_delay_us{0};

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The cast matters: where char is signed, bytes from 0x80 up are negative and would pass the
// comparison.
bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Code points, case-folded; each ill-formed byte becomes a value outside
// Unicode of its own, so it matches only itself (and "?" or "*").
std::u32string Fold(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // U8_NEXT may step over several bytes of a broken sequence. Going back to one past the start
      // gives every bad byte its own element: 0xFF becomes 0x1100FF, which no valid code point can
      // equal.
      i = start + 1;
      out += static_cast<char32_t>(0x110000 + bytes[start]);
    } else {
      // Simple folding turns one code point into one, so "?" still stands for exactly one
      // character of the original name.
      out += static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    }
  }
  return out;
}

// Wildcard match over a whole name: "*" any run, "?" any one element;
// `fold` maps each element of the name as it is compared (so that no
// folded copy of the name is made). Backtracks only to the last "*", so
// the cost stays linear in practice.
template <typename Pattern, typename Name, typename Fold>
bool Glob(const Pattern& pattern, const Name& name, typename Pattern::value_type star,
          typename Pattern::value_type any, Fold fold) {
  // starP and starN remember the last "*" and where in the name its run ends. For "a*b" against
  // "aXbYb", the first b uses up the pattern with the name unfinished; the run then grows over
  // "Xb" and "XbY" until the last b matches. Earlier stars need no second try, as the last one can
  // absorb whatever they could.
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t p = 0, n = 0;
  size_t starP = kNone, starN = 0;
  while (n < name.size()) {
    // Only the name's element is folded, so the pattern must come in folded already. The test
    // against `star` keeps a "*" in the name from being matched as a plain character, which would
    // lose the wildcard.
    if (p < pattern.size() && pattern[p] != star && (pattern[p] == any || pattern[p] == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == star) {
      starP = p++;
      starN = n;
    } else if (starP != kNone) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == star) ++p;
  // Stars left at the end match an empty run, so "ab*" accepts "ab"; anything else left over is a
  // mismatch.
  return p == pattern.size();
}

bool GlobFolded(const std::u32string& pattern, std::string_view name) {
  return Glob(pattern, Fold(name), U'*', U'?', [](char32_t c) { return c; });
}

}  // namespace

TNamePattern::TNamePattern(std::string_view pattern) {
  // Both forms take every name, with or without a dot. This holds for the exact text only: "a*.*"
  // still demands a dot.
  if (pattern == "*.*" || pattern == "*") {
    kind_ = Kind::All;
  } else if (pattern.empty() || pattern.find('/') != std::string_view::npos) {
    // No entry's name contains a "/", and none is empty, so such a pattern is settled here without
    // comparing.
    kind_ = Kind::Nothing;
  } else if (IsAscii(pattern)) {
    kind_ = Kind::Ascii;
    ascii_.resize(pattern.size());
    std::transform(pattern.begin(), pattern.end(), ascii_.begin(), AsciiLower);
    // An ASCII pattern needs the folded form too, for names that are not ASCII: the Kelvin sign,
    // for one, folds to a plain "k".
    folded_ = Fold(ascii_);
  } else {
    kind_ = Kind::Folded;
    folded_ = Fold(pattern);
  }
}

bool TNamePattern::Matches(std::string_view name) const {
  switch (kind_) {
    case Kind::All:
      return true;
    case Kind::Nothing:
      return false;
    case Kind::Ascii:
      // Comparing bytes is right only when the name is ASCII as well. In a name such as "é" one
      // character takes two bytes, and "?" would match just half of it.
      if (IsAscii(name)) return Glob(ascii_, name, '*', '?', AsciiLower);
      return GlobFolded(folded_, name);
    case Kind::Folded:
      return GlobFolded(folded_, name);
  }
  return false;
}

// ---------------------------------------------------------------------------

bool TDirListing::Open(int parentFd, const char* name, bool noFollow) {
  Close();
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // With this flag a symbolic link as the last part of the name makes the open fail, instead of
  // leading into its target.
  if (noFollow) flags |= O_NOFOLLOW;
  const int fd = openat(parentFd, name, flags);
  if (fd < 0) return false;
  return Adopt(fd);
}

bool TDirListing::Adopt(int fd, const struct stat* st, bool shortReadEnds) {
  // Takes over `fd` whatever the outcome: a failure below closes it, so the caller must not close
  // it again. Passing `st` saves the fstat call. A failed fstat sets the mode to 0, which then
  // fails the directory test.
  Close();
  fd_ = fd;
  if (st != nullptr)
    dirStat_ = *st;
  else if (fstat(fd_, &dirStat_) != 0)
    dirStat_.st_mode = 0;
  if (const int64_t delay = g_read_delay_us.load(std::memory_order_relaxed); delay > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
  if (!S_ISDIR(dirStat_.st_mode) || !ReadEntries(shortReadEnds)) {
    Close();
    return false;
  }
  return true;
}

void TDirListing::AddEntry(const char* name, unsigned char type, ino_t inode) {
  // Drops just "." and ".."; names such as "..." or ".config" are kept.
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
  const size_t length = std::strlen(name);
  Entry entry{};
  // An offset and not a pointer, because names_ may move in memory as it grows.
  entry.nameOffset = static_cast<uint32_t>(names_.size());
  entry.nameLength = static_cast<uint32_t>(length);
  entry.type = type;
  entry.inode = inode;
  names_.append(name, length + 1);  // with its NUL, to hand to the system as is
  entries_.push_back(entry);
}

// Counts without any stat, so an entry of unknown kind is counted as a possible directory. The
// walk stops once `atMost` are found, which answers "are there at least this many" cheaply.
size_t TDirListing::MaybeDirectories(size_t atMost) const {
  size_t found = 0;
  for (size_t i = 0; i < entries_.size() && found < atMost; ++i) {
    const unsigned char type = entries_[i].type;
    found += type == DT_DIR || type == DT_UNKNOWN;
  }
  return found;
}

#if defined(__linux__)
// The raw directory read: no stream and no second descriptor, so the
// descriptor stays ours for the stat calls that follow.
bool TDirListing::ReadEntries(bool shortReadEnds) {
  names_.clear();
  entries_.clear();
  // Room for a small directory at once, rather than growing to it.
  if (entries_.capacity() == 0) {
    entries_.reserve(16);
    names_.reserve(512);
  }
  failed_stats_ = 0;
  // The layout of the kernel's record. The name runs on past the declared single character, up to
  // its NUL.
  struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
  };
  // One buffer for each thread, so that threads can read at the same time without 64 KB on each
  // stack. The alignment lets the records be read in place.
  alignas(8) thread_local char buffer[64 * 1024];
  // Room left for an entry of the longest name and more.
  constexpr long kRoomForMore = 4096;
  for (;;) {
    const long n = syscall(SYS_getdents64, fd_, buffer, sizeof buffer);
    if (n <= 0) return n == 0 || !entries_.empty();  // a read error part way keeps what was read
    for (long offset = 0; offset < n;) {
      const auto* e = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
      AddEntry(e->d_name, e->d_type, e->d_ino);
      // Records differ in length and include padding, so the next one is found by d_reclen and not
      // by the length of the name.
      offset += e->d_reclen;
    }
    // Saves the last call, which would return 0. The buffer has 65536 bytes, so a read of 61440 or
    // fewer left room for another entry and is taken as the end. That holds only where the file
    // system fills the buffer while entries remain, so the caller decides.
    if (shortReadEnds && n <= static_cast<long>(sizeof buffer) - kRoomForMore) return true;
  }
}
#else
bool TDirListing::ReadEntries(bool) {
  names_.clear();
  entries_.clear();
  failed_stats_ = 0;
  // The directory stream takes a descriptor of its own so that fd_ stays
  // open for the stat calls after the read.
  const int readFd = dup(fd_);
  DIR* dir = readFd >= 0 ? fdopendir(readFd) : nullptr;
  if (dir == nullptr) {
    // fdopendir takes over the descriptor only when it succeeds, and closedir then closes it.
    // After a failure it has to be closed here.
    if (readFd >= 0) close(readFd);
    return false;
  }
  while (const dirent* e = readdir(dir)) AddEntry(e->d_name, e->d_type, e->d_ino);
  closedir(dir);
  return true;
}
#endif

TSharedDescriptor::~TSharedDescriptor() {
  if (fd_ >= 0) close(fd_);
}

// The first call hands the descriptor to a shared owner. From then on Close() only gives up this
// listing's share, and the descriptor is closed when the last holder lets go.
std::shared_ptr<TSharedDescriptor> TDirListing::ShareDescriptor() {
  if (fd_ < 0) return nullptr;
  if (shared_ == nullptr) shared_ = std::make_shared<TSharedDescriptor>(fd_);
  return shared_;
}

// Gives a listing a descriptor again while its names and entries stay. `fd` must be open on the
// same directory, since Stat() looks the stored names up relative to it.
void TDirListing::RestoreDescriptor(int fd) {
  Close();
  fd_ = fd;
}

// The entries stay readable afterwards. Only a first Stat() of an entry needs the descriptor, and
// without one it fails with EBADF.
void TDirListing::Close() {
  if (shared_ != nullptr)
    shared_.reset();
  else if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

bool TDirListing::Stat(size_t i) {
  Entry& e = entries_[i];
  // Each entry is asked for once at most, and a failure is remembered like a success. A later call
  // therefore neither repeats the system call nor counts the failure twice.
  if (e.statDone) return !e.statFailed;
  e.statDone = true;
  struct stat st;
  if (fd_ < 0 || fstatat(fd_, names_.data() + e.nameOffset, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    e.statFailed = true;
    e.statError = fd_ < 0 ? EBADF : errno;
    failed_stats_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  e.mode = st.st_mode;
  e.size = st.st_size;
  // Capped rather than cut to 32 bits, where a huge count could turn into a small one.
  e.links = st.st_nlink > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(st.st_nlink);
  e.blocks = st.st_blocks;
  e.mtime = st.st_mtime;
  e.device = st.st_dev;
  e.inode = st.st_ino;
  // Replaces the kind from the directory read, which may have been unknown or have changed since.
  if (S_ISREG(st.st_mode)) e.type = DT_REG;
  else if (S_ISDIR(st.st_mode)) e.type = DT_DIR;
  else if (S_ISLNK(st.st_mode)) e.type = DT_LNK;
  else if (S_ISCHR(st.st_mode)) e.type = DT_CHR;
  else if (S_ISBLK(st.st_mode)) e.type = DT_BLK;
  else if (S_ISFIFO(st.st_mode)) e.type = DT_FIFO;
  else if (S_ISSOCK(st.st_mode)) e.type = DT_SOCK;
  return true;
}

// Returns -1 when the kind is unknown and stat cannot tell it. faReadOnly appears only after a
// successful Stat(), so the result for one entry can differ before and after its size is asked
// for. Links count as plain files here; devices, pipes and sockets count as system files.
int TDirListing::Attributes(size_t i) {
  Entry& e = entries_[i];
  if (e.type == DT_UNKNOWN && !Stat(i)) return -1;
  int attr = 0;
  if (Name(i)[0] == '.') attr |= faHidden;
  switch (e.type) {
    case DT_DIR: attr |= faDirectory; break;
    case DT_REG:
    case DT_LNK: break;
    default: attr |= faSysFile; break;
  }
  if (e.statDone && !e.statFailed && (e.mode & S_IWUSR) == 0) attr |= faReadOnly;
  return attr;
}

bool TDirListing::Size(size_t i, int64_t& size) {
  if (!Stat(i)) return false;
  size = entries_[i].size;
  return true;
}

// ---------------------------------------------------------------------------

namespace {

// faReadOnly is absent, so a read-only entry is never filtered out for being so.
constexpr int kFilterBits = faHidden | faSysFile | faVolumeID | faDirectory;

// Tests go from cheap to costly: the name, then the attributes, then the stat for the size. An
// entry whose name does not match thus costs no system call. Returns 0 with the record filled, or
// -1 at the end of the range.
int Advance(TSearchRec& rec) {
  TDirListing& listing = *rec.listing;
  const size_t end = std::min(rec.end, listing.Count());
  while (rec.next < end) {
    // Moved on before any test, so that a skipped entry and the next call both continue after this
    // one.
    const size_t i = rec.next++;
    const std::string_view name = listing.Name(i);
    if (!rec.pattern->Matches(name)) continue;
    int attr = listing.Attributes(i);
    if (attr < 0 || (attr & rec.excluded) != 0) continue;
    int64_t size = 0;
    if (rec.wantSize && (attr & faDirectory) == 0) {
      // An entry that cannot be read is passed over; the listing has counted the failure.
      if (!listing.Size(i, size)) continue;
      // The stat's kind is the one that counts: an entry that has become a
      // directory since the read is no file.
      attr = listing.Attributes(i);
      if ((attr & rec.excluded) != 0) continue;
      const TDirListing::Entry& st = listing.EntryAt(i);
      rec.Blocks = st.blocks;
      rec.Time = st.mtime;
      rec.Links = st.links;
      rec.Device = st.device;
      rec.Inode = st.inode;
    } else {
      // Cleared so that the figures of an earlier match do not remain in the record.
      rec.Blocks = 0;
      rec.Time = 0;
      rec.Links = 0;
      rec.Device = 0;
      rec.Inode = 0;
    }
    rec.Name.assign(name);
    rec.Size = size;
    rec.Attr = attr;
    return 0;
  }
  return -1;
}

}  // namespace

int FindFirst(TDirListing& listing, std::string_view pattern, int attr, TSearchRec& rec, bool wantSize) {
  // Prepares the pattern for this one search. Callers that search many directories can prepare it
  // once and share it through the overloads below.
  return FindFirst(listing, std::make_shared<const TNamePattern>(pattern), attr, rec, wantSize);
}

namespace {

int Start(TDirListing& listing, std::shared_ptr<const TNamePattern> pattern, int attr, TSearchRec& rec,
          bool wantSize, size_t first, size_t last) {
  FindClose(rec);
  rec.listing = &listing;
  rec.next = first;
  rec.end = last;
  rec.pattern = std::move(pattern);
  // Holds the kinds the caller did not ask for. Asking for faDirectory alone excludes hidden and
  // system entries, but plain files still come back, since they carry none of the filter bits.
  rec.excluded = kFilterBits & ~attr;
  rec.wantSize = wantSize;
  return Advance(rec);
}

}  // namespace

int FindFirst(TDirListing& listing, std::shared_ptr<const TNamePattern> pattern, int attr, TSearchRec& rec,
              bool wantSize) {
  return Start(listing, std::move(pattern), attr, rec, wantSize, 0, SIZE_MAX);
}

int FindFirst(TDirListing& listing, std::shared_ptr<const TNamePattern> pattern, int attr, TSearchRec& rec,
              size_t first, size_t last) {
  // Searches the entries from `first` up to but not including `last`. A `last` past the end is cut
  // to the listing's count.
  return Start(listing, std::move(pattern), attr, rec, true, first, last);
}

int FindFirst(const std::string& pathPattern, int attr, TSearchRec& rec) {
  FindClose(rec);
  const size_t slash = pathPattern.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : pathPattern.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? pathPattern : pathPattern.substr(slash + 1);
  auto listing = std::make_shared<TDirListing>();
  if (!listing->Open(AT_FDCWD, dir.c_str(), false)) return -1;
  const int result = FindFirst(*listing, pattern, attr, rec);
  // Must come after FindFirst, which begins by closing the record and would release the listing.
  // It is kept even without a match, because rec.listing points into it.
  rec.ownedListing = std::move(listing);
  return result;
}

int FindNext(TSearchRec& rec) {
  if (rec.listing == nullptr) return -1;
  return Advance(rec);
}

void FindClose(TSearchRec& rec) {
  // Lets go of the listing and the pattern but leaves the last match's name and figures in place.
  // A FindNext afterwards returns -1.
  rec.listing = nullptr;
  rec.ownedListing.reset();
  rec.pattern.reset();
  rec.next = 0;
  rec.end = SIZE_MAX;
}

// ---------------------------------------------------------------------------

namespace {

bool IsVirtualTypeName(const std::string& type) {
  static const char* const kTypes[] = {"proc",     "sysfs",      "devtmpfs", "devpts",  "cgroup",
                                       "cgroup2",  "debugfs",    "tracefs",  "securityfs", "pstore",
                                       "bpf",      "configfs",   "mqueue",   "hugetlbfs", "fusectl",
                                       "binfmt_misc", "efivarfs"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

std::map<dev_t, std::string> ReadMountTypes() {
  std::map<dev_t, std::string> types;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options [optional...] - type source ...
    std::istringstream fields(line);
    std::string id, parent, devText, field;
    // The number of optional fields varies, so they are skipped up to the lone "-", and the type
    // is the word after it. A line "25 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" gives device 8:2
    // and type ext4.
    fields >> id >> parent >> devText;
    while (fields >> field && field != "-") {
    }
    std::string type;
    fields >> type;
    unsigned major = 0, minor = 0;
    // A line that does not parse is passed over. Of several mounts of one device the first is
    // kept.
    if (std::sscanf(devText.c_str(), "%u:%u", &major, &minor) == 2 && !type.empty())
      types.emplace(makedev(major, minor), type);
  }
  return types;
}

// The file-system magic numbers of the same kinds, where mountinfo is not
// at hand (devtmpfs is a tmpfs and has none of its own). Three are not in
// the kernel's header: they are named by the kernel's own sources.
constexpr long kConfigFsMagic = 0x62656570;
constexpr long kMqueueMagic = 0x19800202;
constexpr long kFuseControlMagic = 0x65735543;
bool IsVirtualMagic(long type) {
  static const long kMagics[] = {PROC_SUPER_MAGIC, SYSFS_MAGIC,      DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC,
                                 CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC, TRACEFS_MAGIC,      SECURITYFS_MAGIC,
                                 PSTOREFS_MAGIC,   BPF_FS_MAGIC,     kConfigFsMagic,     kMqueueMagic,
                                 static_cast<long>(HUGETLBFS_MAGIC), kFuseControlMagic,  BINFMTFS_MAGIC,
                                 static_cast<long>(EFIVARFS_MAGIC)};
  return std::find(std::begin(kMagics), std::end(kMagics), type) != std::end(kMagics);
}

}  // namespace

// The table of mounts is shared by all callers and read again whenever a device is not in it,
// under the lock. Only when the device is still unknown is the open descriptor asked for its magic
// number.
bool IsKernelVirtualFileSystem(int fd, dev_t dev) {
  static std::mutex guard;  // the scan and the threads reading ahead ask
  static std::map<dev_t, std::string> types;
  {
    std::lock_guard<std::mutex> lock(guard);
    auto it = types.find(dev);
    if (it == types.end()) {
      types = ReadMountTypes();  // a mount may have come since the last read
      it = types.find(dev);
    }
    if (it != types.end()) return IsVirtualTypeName(it->second);
  }
  struct statfs fs;
  // If this call fails too, the file system is taken for an ordinary one.
  return fstatfs(fd, &fs) == 0 && IsVirtualMagic(static_cast<long>(fs.f_type));
}

void SetDirectoryReadDelay(std::chrono::microseconds delay) {
  // Takes effect from the next directory adopted, on every thread; zero or less means no delay.
  g_read_delay_us.store(delay.count(), std::memory_order_relaxed);
}

}  // namespace foldwise
