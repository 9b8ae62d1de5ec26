#include "DirOpen.h"

#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>

#include <atomic>

#include "Descriptors.h"
#include "ListingSpares.h"

namespace foldwise {

namespace {

// Cleared once the system turns the call down (an older kernel, or a
// filter of system calls).
std::atomic<bool> g_openat2{true};

// Opens as openat does, the descriptors left to the rest of the process
// aside.
int OpenAt(int parentFd, const char* name, int flags) { return KeepOutOfReserve(openat(parentFd, name, flags)); }

// Reads the entries of `opened`, a directory just opened.
TDirRead ReadOpened(const TOpenedDirectory& opened) {
  TDirRead read;
  read.st = opened.st;
  if (opened.fd < 0) {
    read.error = opened.error;
    return read;
  }
  read.opened = true;
  std::unique_ptr<TDirListing> listing = NewListing();
  if (!listing->Adopt(opened.fd, &opened.st, opened.readsFill)) {
    read.error = errno != 0 ? errno : EIO;
    return read;
  }
  read.listing = std::move(listing);
  return read;
}

}  // namespace

TFileSystemTraits FileSystemTraits(int fd) {
  TFileSystemTraits traits;
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return traits;
  // ext2, ext3 and ext4 share their magic number.
  const bool ext = fs.f_type == EXT4_SUPER_MAGIC;
  const bool tmpfs = fs.f_type == TMPFS_MAGIC;
  traits.devicePerMount = ext || tmpfs || fs.f_type == XFS_SUPER_MAGIC;
  traits.readsFill = ext || tmpfs;
  return traits;
}

int OpenOnParentMount(int parentFd, const char* name, dev_t parentDev, ino_t inode, const TFileSystemTraits& traits,
                      struct stat& st) {
  if (!traits.devicePerMount || inode == 0 || !g_openat2.load(std::memory_order_relaxed)) return -1;
  // Refused where the name is a mount point, or the path would cross one.
  struct open_how how {};
  how.flags = kOpenDirectory | O_NOFOLLOW;
  how.resolve = RESOLVE_NO_XDEV;
  const long opened = syscall(SYS_openat2, parentFd, name, &how, sizeof how);
  if (opened < 0) {
    if (errno == ENOSYS || errno == EPERM) g_openat2.store(false, std::memory_order_relaxed);
    return -1;
  }
  const int fd = KeepOutOfReserve(static_cast<int>(opened));
  if (fd < 0) return -1;
  st = {};
  st.st_dev = parentDev;
  st.st_ino = inode;
  st.st_mode = S_IFDIR;
  return fd;
}

TDirRead OpenListing(int parentFd, const char* name) {
  // No traits: opened and its stat taken as any other.
  return ReadOpened(OpenSubdirectoryWith(parentFd, name, 0, 0, TFileSystemTraits{}, &OpenAt));
}

TDirRead OpenSubdirectory(int parentFd, const char* name, dev_t parentDev, ino_t inode,
                          const TFileSystemTraits& traits) {
  return ReadOpened(OpenSubdirectoryWith(parentFd, name, parentDev, inode, traits, &OpenAt));
}

}  // namespace foldwise
