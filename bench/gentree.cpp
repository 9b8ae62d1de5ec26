// foldwise-gentree: builds the benchmark trees.
//
//   foldwise-gentree DIR [--files N] [--dirs M]   a wide tree (default
//                                                 200,000 files, 4,000 dirs)
//   foldwise-gentree DIR --deep D                 a chain of D nested dirs
//
// The trees come from a fixed-seed generator, so every run builds the same
// names, sizes and shape. Files are sparse (created and ftruncate'd), so a
// tree costs inodes, not disk blocks. When the build finishes it writes
// DIR/.complete holding the parameters; a later run with the same
// parameters then does nothing. A DIR left by another run (stamp or
// .building marker) is emptied first; any other non-empty DIR is refused.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Rng.h"

namespace {

using foldwise::bench::Rng;

constexpr int kMaxDepth = 8;
constexpr const char* kStamp = ".complete";
constexpr const char* kBuilding = ".building";

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "foldwise-gentree: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}


// A name of mixed length and character set: mostly short, some long, a few
// with non-ASCII words; never hidden (a leading ".") and never with "/".
std::string RandomName(Rng& rng, bool file) {
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_";
  static const char* const kWords[] = {"café", "Übersicht", "日本語", "résumé", "ñandú", "Ørsted"};
  static const char* const kExtensions[] = {".txt", ".jpg", ".png", ".c",   ".h",   ".cpp", ".log",
                                            ".json", ".tar.gz", ".mp4", ".pdf", ".DAT", ".bak", ""};
  const uint64_t length = rng.Below(10) < 9 ? 1 + rng.Below(20) : 21 + rng.Below(80);
  std::string name;
  for (uint64_t i = 0; i < length; ++i) name += kChars[rng.Below(kChars.size())];
  if (rng.Below(40) == 0) name.insert(rng.Below(name.size() + 1), kWords[rng.Below(std::size(kWords))]);
  if (name[0] == ' ') name[0] = 'x';
  if (file) name += kExtensions[rng.Below(std::size(kExtensions))];
  return name;
}

// A name not yet taken in the directory (files and subdirectories share one
// name space).
std::string UniqueName(Rng& rng, bool file, std::unordered_set<std::string>& taken) {
  std::string name = RandomName(rng, file);
  for (int n = 2; !taken.insert(name).second; ++n) name = RandomName(rng, file) + "~" + std::to_string(n);
  return name;
}

// Mostly small files, some of megabytes, a few of gigabytes.
int64_t RandomSize(Rng& rng) {
  const uint64_t u = rng.Below(10000);
  if (u < 300) return 0;
  if (u < 7000) return static_cast<int64_t>(1 + rng.Below(16 << 10));
  if (u < 9500) return static_cast<int64_t>((16 << 10) + rng.Below(1 << 20));
  if (u < 9999) return static_cast<int64_t>((1 << 20) + rng.Below(64ull << 20));
  return static_cast<int64_t>((1ull << 30) + rng.Below(7ull << 30));
}

void MakeSparseFile(int dirFd, const std::string& name, int64_t size) {
  const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Die("create " + name);
  if (ftruncate(fd, size) != 0) Die("ftruncate " + name);
  close(fd);
}

int OpenDir(int parentFd, const char* name) {
  return openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

struct Entry {
  std::string name;
  bool directory;
};

std::vector<Entry> ReadEntries(int fd) {
  std::vector<Entry> entries;
  DIR* dir = fdopendir(dup(fd));
  if (dir == nullptr) Die("read directory");
  rewinddir(dir);  // the duplicate shares the offset of earlier reads
  while (const dirent* e = readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(n), isDir});
  }
  closedir(dir);
  return entries;
}

// Empties the directory `fd` (taken over and closed). Walks down one
// subdirectory at a time and back up through "..", so it holds one
// descriptor whatever the depth and never builds a full path.
void RemoveContents(int fd) {
  std::vector<std::string> names;  // the way down from the top
  for (;;) {
    std::string sub;
    for (const Entry& e : ReadEntries(fd)) {
      if (!e.directory) {
        if (unlinkat(fd, e.name.c_str(), 0) != 0) Die("remove " + e.name);
      } else if (sub.empty()) {
        sub = e.name;
      }
    }
    if (!sub.empty()) {
      const int child = OpenDir(fd, sub.c_str());
      if (child < 0) Die("open " + sub);
      close(fd);
      fd = child;
      names.push_back(sub);
      continue;
    }
    if (names.empty()) break;
    const int parent = OpenDir(fd, "..");
    if (parent < 0) Die("open ..");
    close(fd);
    fd = parent;
    if (unlinkat(fd, names.back().c_str(), AT_REMOVEDIR) != 0) Die("remove " + names.back());
    names.pop_back();
  }
  close(fd);
}

std::string ReadFile(int dirFd, const char* name) {
  const int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

void WriteFile(int dirFd, const char* name, const std::string& text) {
  const int fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) Die(name);
  close(fd);
}

// The wide tree: directories first (a parent always before its children),
// then each directory's files through one descriptor of it.
void BuildWide(int rootFd, int64_t fileCount, int64_t dirCount) {
  Rng rng(0x466f6c6477697365ull);
  struct Dir {
    int parent;
    int depth;
    std::string path;  // relative to the root; "." for the root
  };
  std::vector<Dir> dirs{{-1, 0, "."}};
  std::vector<std::unordered_set<std::string>> taken(1);
  for (int64_t i = 1; i < dirCount; ++i) {
    const auto size = static_cast<uint64_t>(dirs.size());
    const uint64_t how = rng.Below(100);
    uint64_t p;
    if (how < 35)
      p = size - 1 - rng.Below(std::min<uint64_t>(size, 8));  // near the newest: long chains
    else if (how < 55)
      p = rng.Below(std::min<uint64_t>(size, 30));  // the first few: wide fan-out
    else
      p = rng.Below(size);
    auto parent = static_cast<int>(p);
    while (dirs[parent].depth >= kMaxDepth) parent = dirs[parent].parent;
    const std::string name = UniqueName(rng, false, taken[parent]);
    const std::string path = parent == 0 ? name : dirs[parent].path + "/" + name;
    dirs.push_back({parent, dirs[parent].depth + 1, path});
    taken.emplace_back();
    if (mkdirat(rootFd, path.c_str(), 0755) != 0) Die("mkdir " + path);
  }

  // A quarter of the files go to 40 crowded directories, the rest spread
  // evenly over the directories that are not meant to stay empty (one in ten).
  std::vector<uint64_t> crowded(40);
  for (uint64_t& c : crowded) c = rng.Below(dirs.size());
  std::vector<bool> empty(dirs.size());
  for (size_t i = 1; i < dirs.size(); ++i) empty[i] = rng.Below(10) == 0;
  struct File {
    std::string name;
    int64_t size;
  };
  std::vector<std::vector<File>> files(dirs.size());
  int64_t totalBytes = 0;
  for (int64_t i = 0; i < fileCount; ++i) {
    uint64_t d = rng.Below(4) == 0 ? crowded[rng.Below(crowded.size())] : rng.Below(dirs.size());
    while (empty[d]) d = rng.Below(dirs.size());
    const int64_t size = RandomSize(rng);
    files[d].push_back({UniqueName(rng, true, taken[d]), size});
    totalBytes += size;
  }
  for (size_t d = 0; d < dirs.size(); ++d) {
    if (files[d].empty()) continue;
    const int fd = d == 0 ? dup(rootFd) : OpenDir(rootFd, dirs[d].path.c_str());
    if (fd < 0) Die("open " + dirs[d].path);
    for (const File& f : files[d]) MakeSparseFile(fd, f.name, f.size);
    close(fd);
  }
  std::printf("built %lld directories, %lld files, %lld bytes (apparent)\n", static_cast<long long>(dirs.size()),
              static_cast<long long>(fileCount), static_cast<long long>(totalBytes));
}

// The deep chain: level-0001/level-0002/..., one small file in each. Every
// step is relative to the parent's descriptor, since the full paths grow far
// beyond PATH_MAX.
void BuildDeep(int rootFd, int64_t depth) {
  int fd = dup(rootFd);
  char name[32];
  for (int64_t i = 1; i <= depth; ++i) {
    std::snprintf(name, sizeof name, "level-%04lld", static_cast<long long>(i));
    if (mkdirat(fd, name, 0755) != 0) Die(std::string("mkdir ") + name);
    const int child = OpenDir(fd, name);
    if (child < 0) Die(std::string("open ") + name);
    close(fd);
    fd = child;
    std::snprintf(name, sizeof name, "file-%04lld.txt", static_cast<long long>(i));
    MakeSparseFile(fd, name, 100 + i % 900);
  }
  close(fd);
  std::printf("built a chain of %lld directories\n", static_cast<long long>(depth));
}

int64_t ParseCount(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 100'000'000) {
    std::fprintf(stderr, "foldwise-gentree: %s needs a count from 1 to 100000000, not '%s'\n", option, text);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int64_t files = 200'000, dirs = 4'000, deep = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--files" || arg == "--dirs" || arg == "--deep") && i + 1 < argc) {
      const int64_t value = ParseCount(argv[i], argv[i + 1]);
      (arg == "--files" ? files : arg == "--dirs" ? dirs : deep) = value;
      ++i;
    } else if (!arg.starts_with("-") && dir.empty()) {
      dir = arg;
    } else {
      std::fprintf(stderr, "usage: foldwise-gentree DIR [--files N] [--dirs M] [--deep D]\n");
      return 2;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: foldwise-gentree DIR [--files N] [--dirs M] [--deep D]\n");
    return 2;
  }

  std::ostringstream params;
  params << "foldwise-gentree 1 ";
  if (deep > 0)
    params << "deep=" << deep << '\n';
  else
    params << "files=" << files << " dirs=" << dirs << '\n';

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const int rootFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) Die(dir);
  if (ReadFile(rootFd, kStamp) == params.str()) {
    std::printf("%s is up to date\n", dir.c_str());
    return 0;
  }
  const std::vector<Entry> present = ReadEntries(rootFd);
  if (!present.empty()) {
    struct stat st;
    if (fstatat(rootFd, kStamp, &st, 0) != 0 && fstatat(rootFd, kBuilding, &st, 0) != 0) {
      std::fprintf(stderr, "foldwise-gentree: %s is not empty and not a tree of ours; not touching it\n",
                   dir.c_str());
      return 1;
    }
    std::printf("emptying %s\n", dir.c_str());
    RemoveContents(dup(rootFd));
  }

  WriteFile(rootFd, kBuilding, params.str());
  if (deep > 0)
    BuildDeep(rootFd, deep);
  else
    BuildWide(rootFd, files, dirs);
  WriteFile(rootFd, kStamp, params.str());
  unlinkat(rootFd, kBuilding, 0);
  close(rootFd);
  return 0;
}
