#include "FileWrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Exceptions.h"

namespace foldwise {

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
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw EFCreateError("Cannot create file " + path);
  bool stored = WriteAll(fd, bytes);
  // A file system may report a failed write only when the file is closed
  // (NFS, a full quota); that is a failed write too.
  if (close(fd) != 0 && errno != EINTR) stored = false;
  if (!stored) throw EWriteError("Stream write error");
}

}  // namespace foldwise
