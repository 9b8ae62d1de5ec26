/*
 * Keeps one process-wide threshold, the number from which descriptors are left to others.
 * SetDescriptorReserve sets it, and ReserveDescriptors caps its count by it, so the reserve should
 * be set first.
 */
#include "Descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace foldwise {

namespace {

// The lowest descriptor number left to the rest of the process.
std::atomic<int> g_reserved_from{INT_MAX};

}  // namespace

size_t DescriptorLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
}

void ReserveDescriptors(size_t count) {
  count = std::min({count, DescriptorLimit(), static_cast<size_t>(g_reserved_from.load(std::memory_order_relaxed))});
  if (count < 2) return;
  const int probe = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (probe < 0) return;
  // Duplicating onto number count - 1 or above makes the kernel grow the table that far; for 256
  // that is slot 255. Both descriptors are then closed.
  const int high = fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(std::min<size_t>(count - 1, INT_MAX)));
  if (high >= 0) close(high);
  close(probe);
}

void SetDescriptorReserve(size_t reserve) {
  const size_t limit = DescriptorLimit();
  const bool none = reserve == 0 || limit >= static_cast<size_t>(INT_MAX);
  // A limit of 1024 with a reserve of 64 gives 960; INT_MAX means no reserve.
  g_reserved_from.store(none ? INT_MAX : static_cast<int>(limit > reserve ? limit - reserve : 0),
                        std::memory_order_relaxed);
}

bool InDescriptorReserve(int fd) { return fd >= g_reserved_from.load(std::memory_order_relaxed); }

int KeepOutOfReserve(int fd) {
  if (!InDescriptorReserve(fd)) return fd;
  close(fd);
  // Set after close, which may itself change errno.
  errno = EMFILE;
  return -1;
}

}  // namespace foldwise
