// foldwise-walkfloor: the least a parallel walk of a tree has to do, to time
// dirsize against.
//
//   foldwise-walkfloor [--threads N] DIR     (default 16 threads)
//
// N threads share one stack of directories to read (a mutex and a condition
// variable; an idle thread sleeps until there is work, and the walk ends
// when the stack is empty and no thread is reading). Each directory is
// opened relative to its parent's descriptor (openat with O_NOFOLLOW), read
// with getdents64 and closed; a parent's descriptor stays open until the
// last of its subdirectories has been opened. Subdirectories are known by
// d_type (an fstatat where the file system does not fill it in); every
// other entry gets one fstatat(AT_SYMLINK_NOFOLLOW). Nothing else is called
// per directory.
//
// Prints "BYTES bytes in FILES files" for the regular files whose names do
// not start with a dot (every directory is walked, hidden ones too), then
// the number of directories and of entries that could not be read.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// An open directory whose subdirectories are still to be opened: one
// reference for its reader and one for each subdirectory waiting.
struct Dir {
  int fd;
  std::atomic<int> refs;
};

struct Work {
  Dir* parent;  // nullptr: name is the path given on the command line
  std::string name;
};

struct Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Work> stack;  // last in, first out: keeps few descriptors open
  int busy = 0;
  int idle = 0;  // threads asleep on `wake`
  bool done = false;
  std::atomic<uint64_t> bytes{0}, files{0}, dirs{0}, errors{0};
};

void Release(Dir* d) {
  if (d->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    close(d->fd);
    delete d;
  }
}

// Reads one directory; its subdirectories go to `found`.
void ReadDir(Shared& s, const Work& w, std::vector<Work>& found, char* buf, size_t size) {
  const int fd = w.parent ? openat(w.parent->fd, w.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                          : open(w.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (w.parent) Release(w.parent);
  if (fd < 0) {
    if (!w.parent) std::fprintf(stderr, "foldwise-walkfloor: cannot open %s: %s\n", w.name.c_str(), std::strerror(errno));
    s.errors.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Dir* self = new Dir{fd, {1}};
  uint64_t bytes = 0, files = 0;
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buf, size);
    if (n <= 0) {
      if (n < 0) s.errors.fetch_add(1, std::memory_order_relaxed);
      break;
    }
    for (long at = 0; at < n;) {
      // glibc's dirent64 has the layout of the kernel's record.
      const dirent64* e = reinterpret_cast<const dirent64*>(buf + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      struct stat st;
      if (e->d_type != DT_DIR && fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        s.errors.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      if (e->d_type == DT_DIR || S_ISDIR(st.st_mode)) {
        self->refs.fetch_add(1, std::memory_order_relaxed);
        found.push_back(Work{self, name});
      } else if (S_ISREG(st.st_mode) && name[0] != '.') {
        bytes += static_cast<uint64_t>(st.st_size);
        ++files;
      }
    }
  }
  s.bytes.fetch_add(bytes, std::memory_order_relaxed);
  s.files.fetch_add(files, std::memory_order_relaxed);
  s.dirs.fetch_add(1, std::memory_order_relaxed);
  Release(self);
}

void Worker(Shared& s) {
  const size_t size = 32 * 1024;
  std::vector<char> buf(size);
  std::vector<Work> found;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    while (s.stack.empty() && !s.done) {
      ++s.idle;
      s.wake.wait(lock);
      --s.idle;
    }
    if (s.done) return;
    Work w = std::move(s.stack.back());
    s.stack.pop_back();
    ++s.busy;
    lock.unlock();
    ReadDir(s, w, found, buf.data(), size);
    lock.lock();
    --s.busy;
    const size_t added = found.size();
    for (Work& f : found) s.stack.push_back(std::move(f));
    found.clear();
    if (s.stack.empty() && s.busy == 0) {
      s.done = true;
      s.wake.notify_all();
    } else {
      // One sleeper woken per directory this thread will not take next.
      for (size_t n = added > 0 ? added - 1 : 0, woken = 0; n > 0 && woken < static_cast<size_t>(s.idle); --n, ++woken)
        s.wake.notify_one();
    }
  }
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: foldwise-walkfloor [--threads N] DIR\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 16;
  const char* root = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
      if (threads < 1) Usage();
    } else if (root == nullptr && argv[i][0] != '-') {
      root = argv[i];
    } else {
      Usage();
    }
  }
  if (root == nullptr) Usage();
  // Descriptors held open for pending subdirectories can pass the soft limit
  // on a wide tree; the hard one is the real bound.
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }

  Shared s;
  s.stack.push_back(Work{nullptr, root});
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(Worker, std::ref(s));
  for (std::thread& t : pool) t.join();

  std::printf("%llu bytes in %llu files\n", static_cast<unsigned long long>(s.bytes.load()),
              static_cast<unsigned long long>(s.files.load()));
  std::printf("%llu directories, %llu unreadable\n", static_cast<unsigned long long>(s.dirs.load()),
              static_cast<unsigned long long>(s.errors.load()));
  return s.errors.load() == 0 ? 0 : 1;
}
