/*
 * Provides what tests of directory sizing need: temporary trees with known sizes, links and times,
 * the expected text of result lines, child processes and very deep directory chains. A TempTree
 * makes its own root and removes it when destroyed; its other methods take paths relative to that
 * root and, where they make something, create missing parents first. Failures in building a tree
 * are thrown, whereas the chain functions and GiveUpRoot report them by their result.
 */
#include "FixtureTree.h"

#include "DirectorySizing.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace foldwise::test {

namespace fs = std::filesystem;

// FOLDWISE_CHECK_KEPT_TREES=1 makes every run of the test keep its tree and
// check the lines derived from it against its own.
const bool kCheckKeptTrees = [] {
  // Just the exact value 1 switches it on; otherwise CheckKeptTrees keeps the value it has. This
  // runs during static initialisation, before main.
  const char* check = std::getenv("FOLDWISE_CHECK_KEPT_TREES");
  if (check != nullptr && std::string(check) == "1") CheckKeptTrees = true;
  return CheckKeptTrees;
}();

// mkdtemp replaces the X's in place, so afterwards the pattern is the path of the new directory.
// An empty base means the system's temporary directory.
TempTree::TempTree(const std::string& base) {
  std::string pattern = ((base.empty() ? fs::temp_directory_path() : fs::path(base)) / "foldwise-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

// Uses the overloads that take an error code, since a destructor must not throw.
TempTree::~TempTree() {
  std::error_code ec;
  // Give back permissions a test may have taken away, then remove.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so links are excluded: changing permissions through one could
    // reach outside the tree. A directory gets its permissions back before the iterator steps into
    // it.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

std::vector<std::string> ListLines(const TStringList& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
  return lines;
}

// Takes its own copy, so the caller's list keeps its order.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string TempTree::Path(const std::string& relative) const { return root_ + "/" + relative; }

// Sets the length without writing data, so large sizes cost little, but the disk usage need not
// match the size. WriteFile is the one to use where blocks matter.
void TempTree::MakeFile(const std::string& relative, int64_t size) {
  const std::string path = Path(relative);
  fs::create_directories(fs::path(path).parent_path());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, size) != 0) throw std::runtime_error("cannot make " + path);
  close(fd);
}

// UTIME_OMIT leaves the access time as it is. A symbolic link gets the time itself, not its
// target.
void TempTree::SetModified(const std::string& relative, int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  if (utimensat(AT_FDCWD, Path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + Path(relative));
}

void TempTree::MakeDir(const std::string& relative) { fs::create_directories(Path(relative)); }

// The target is stored as given: a relative one is resolved from the link's own directory, and it
// need not exist.
void TempTree::MakeLink(const std::string& relative, const std::string& target) {
  const std::string path = Path(relative);
  fs::create_directories(fs::path(path).parent_path());
  if (symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot link " + path);
}

// Writes real bytes, unlike MakeFile. A short write counts as a failure, and the descriptor is
// closed before the throw.
void TempTree::WriteFile(const std::string& relative, int64_t size) {
  const std::string path = Path(relative);
  fs::create_directories(fs::path(path).parent_path());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const std::string data(static_cast<size_t>(size), 'w');
  const bool written = fd >= 0 && write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  if (fd >= 0) close(fd);
  if (!written) throw std::runtime_error("cannot write " + path);
}

void TempTree::MakeHardLink(const std::string& existing, const std::string& relative) {
  const std::string path = Path(relative);
  fs::create_directories(fs::path(path).parent_path());
  if (link(Path(existing).c_str(), path.c_str()) != 0) throw std::runtime_error("cannot link " + path);
}

// h1 has three names, one of them under a hidden directory, and o1 has one name outside T and one
// inside. The sparse file has 5 bytes written and is then extended to 1 GiB, so its size and its
// disk usage differ widely.
void MakeOptionsTree(TempTree& tree) {
  tree.WriteFile("T/a", 100);
  tree.WriteFile("T/sparse", 5);
  if (truncate(tree.Path("T/sparse").c_str(), int64_t{1} << 30) != 0) throw std::runtime_error("cannot grow sparse");
  tree.WriteFile("T/h1", 300);
  tree.MakeHardLink("T/h1", "T/sub/h2");
  tree.MakeHardLink("T/h1", "T/.cache/h3");
  tree.WriteFile("Out/o1", 700);
  tree.MakeHardLink("Out/o1", "T/sub/o2");
  tree.WriteFile("T/.cache/x", 2000);
  tree.WriteFile("T/.cache/.hid", 50);
  tree.WriteFile("T/.cache/deep/y", 40);
  tree.WriteFile("T/vis/v", 10);
}

// lstat measures a link itself. st_blocks counts units of 512 bytes whatever the file system's
// block size, so 8 blocks are 4096 bytes.
int64_t CountedBytes(const std::string& path, bool diskUsage) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return diskUsage ? static_cast<int64_t>(st.st_blocks) * 512 : static_cast<int64_t>(st.st_size);
}

// Eight files of 31,400 bytes in all: 300 directly in Data, 1,100 under Docs (100 of them in Old)
// and 30,000 in Pics.
void MakeDataTree(TempTree& tree) {
  tree.MakeFile("Data/a.txt", 100);
  tree.MakeFile("Data/b.doc", 200);
  tree.MakeFile("Data/Docs/c.txt", 1000);
  tree.MakeFile("Data/Docs/Old/d.txt", 50);
  tree.MakeFile("Data/Docs/Old/e.txt", 50);
  for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg"}) tree.MakeFile(std::string("Data/Pics/") + name, 10000);
}

std::string Grouped(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  // Works from the right, so an inserted comma does not shift the places still to come: 1234567
  // becomes 1234,567 and then 1,234,567.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return value < 0 ? "-" + digits : digits;
}

namespace {
// Aligns to the right; text longer than the width is kept whole.
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
}  // namespace

std::string DirLine(int64_t bytes, int64_t files, const std::string& path) {
  return Padded(Grouped(bytes), 13) + " Bytes in " + Padded(Grouped(files), 9) + " Files  -  " + path;
}

std::string SummaryText(int64_t bytes, int64_t files) {
  return Padded(Grouped(bytes), 13) + " Bytes in " + Padded(Grouped(files), 9) + " Files";
}

// Runs the body in a forked child, so that changes to the process, such as giving up root, do not
// reach the test itself. What the body puts in its string comes back through a pipe. The code is
// -1 when the pipe cannot be made or the child does not exit normally, and 99 when the child
// cannot write its output.
ChildResult InChild(const std::function<int(std::string&)>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, {}};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    const int code = body(out);
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) _exit(99);
      done += static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and stream buffers inherited from the parent, which would
    // otherwise run or be written twice.
    _exit(code);
  }
  // While the parent held the writing end, its read would not see the end of the output.
  close(fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waits after reading, because a child with more output than the pipe holds blocks until it is
  // read.
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Ends every line with a NUL, the last one too, so that empty lines and lines with newlines
// survive the way through SplitLines.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + '\0';
  return out;
}

std::vector<std::string> SplitLines(const std::string& joined) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = joined.find('\0', start)) != std::string::npos; start = end + 1)
    lines.push_back(joined.substr(start, end - start));
  return lines;
}

bool GiveUpRoot() {
  if (getuid() != 0) return true;
  // The user goes last: once it is given up, the process may no longer change its groups.
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

// Makes depth directories nested below top, with a one-byte file "f" in each level or just in the
// deepest. Working relative to a descriptor keeps the paths short, where the full path could
// exceed the system's limit. After a failure, what was made so far stays.
bool MakeChain(const std::string& top, const std::string& name, int depth, bool everyLevel) {
  if (mkdir(top.c_str(), 0755) != 0) return false;
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; fd >= 0 && level <= depth; ++level) {
    if (everyLevel || level == depth) {
      const int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      const bool written = file >= 0 && write(file, "x", 1) == 1;
      if (file >= 0) close(file);
      if (!written) break;
    }
    if (level == depth) {
      close(fd);
      return true;
    }
    const int next = mkdirat(fd, name.c_str(), 0755) == 0 ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                                           : -1;
    close(fd);
    fd = next;
  }
  if (fd >= 0) close(fd);
  return false;
}

// Counts the levels on the way down, so that the way up knows when it is back at top.
bool RemoveChain(const std::string& top, const std::string& name) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Down to the deepest level, one descriptor at a time.
  size_t depth = 0;
  for (int next; (next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0; ++depth) {
    close(fd);
    fd = next;
  }
  // Then up through "..", removing each level from its parent.
  for (; depth > 0; --depth) {
    // The result is ignored, as a level may have no such file.
    unlinkat(fd, "f", 0);
    // The parent is opened through the child's descriptor, so this has to come before closing it.
    const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    if (parent < 0 || unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
      if (parent >= 0) close(parent);
      return false;
    }
    fd = parent;
  }
  unlinkat(fd, "f", 0);
  close(fd);
  return rmdir(top.c_str()) == 0;
}

}  // namespace foldwise::test
