#include "FileWrite.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Exceptions.h"

namespace foldwise {
namespace {

// Holds SIGPIPE back on this thread while it lives and takes back one that
// a write raised meanwhile, so that a FIFO whose reader goes away makes the
// write fail with EPIPE instead of ending the program.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    was_pending_ = Pending();
  }
  ~PipeSignalHeld() {
    if (!was_pending_ && Pending()) {
      const timespec none{};
      sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  static bool Pending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  sigset_t pipe_;
  sigset_t previous_;
  bool was_pending_ = false;
};

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  // Opened without waiting, so that a FIFO with no reader (or a device that
  // waits for a line) fails at once instead of holding the caller in
  // open(); then back to blocking writes, which a reader takes at its pace.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd >= 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) throw EFCreateError("Cannot create file " + path);
  bool stored = false;
  {
    const PipeSignalHeld held;
    stored = WriteAll(fd, bytes);
  }
  // A file system may report a failed write only when the file is closed
  // (NFS, a full quota); that is a failed write too.
  if (close(fd) != 0 && errno != EINTR) stored = false;
  if (!stored) throw EWriteError("Stream write error");
}

}  // namespace foldwise

namespace foldwise {

bool TTemporaryFile::Create(std::string pattern) {
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return false;
  path_ = std::move(pattern);
  return true;
}

TTemporaryFile::~TTemporaryFile() {
  if (fd_ >= 0) close(fd_);
  if (!path_.empty() && !moved_) unlink(path_.c_str());
}

bool TTemporaryFile::Close(bool sync) {
  bool stored = true;
  int error = 0;
  if (sync && fsync(fd_) != 0) {
    stored = false;
    error = errno;
  }
  // A file system may report a failed write only when the file is closed
  // (NFS, a full quota).
  if (close(fd_) != 0 && errno != EINTR && stored) {
    stored = false;
    error = errno;
  }
  fd_ = -1;
  if (!stored) errno = error;
  return stored;
}

bool TTemporaryFile::MoveTo(const std::string& target, bool replace) {
  if (replace) {
    if (rename(path_.c_str(), target.c_str()) != 0) return false;
  } else if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    // A file system without the flag: a second link, which never replaces
    // either, then the temporary name removed.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (link(path_.c_str(), target.c_str()) != 0) return false;
    unlink(path_.c_str());
  }
  moved_ = true;
  return true;
}

bool SyncFolder(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  if (!synced) errno = error;
  return synced;
}

}  // namespace foldwise
