#pragma once
// The opening of directories, shared by the scan and the threads reading
// ahead: relative to the parent's descriptor, never following a link, and
// on most local file systems without a stat of the directory.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "DirSearch.h"
#include "DirStats.h"

namespace foldwise {

constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// One directory, read: its entries with the stats done (and its
// descriptor still open), or why it could not be read.
struct TDirRead {
  std::unique_ptr<TDirListing> listing;  // null when it could not be read
  struct stat st {};
  bool opened = false;  // it could be opened and its stat taken: st is valid
  int error = 0;        // errno when listing is null
  bool excluded = false;  // left out by the plan's exclusion: not opened
  TDirFound found;
};

// What the reads may rely on about the file system of a directory.
struct TFileSystemTraits {
  // One device number for all of a mount, and each subdirectory's own
  // inode number in its parent's entries: ext2/3/4, XFS and tmpfs (btrfs
  // gives its subvolumes devices of their own, and overlay and FUSE file
  // systems may give other inode numbers).
  bool devicePerMount = false;
  // Every read of a directory's entries filled unless the directory ends:
  // ext2/3/4 and tmpfs (a network or FUSE file system may give fewer).
  bool readsFill = false;
};
TFileSystemTraits FileSystemTraits(int fd);
// The traits of the file systems a run meets, looked up once per device
// (a device number may be another file system's in the next run).
class TFileSystemTraitsCache {
 public:
  // Those of `fd`, a directory on device `dev`.
  const TFileSystemTraits& Of(int fd, dev_t dev) {
    if (!known_ || dev != device_) {
      known_ = true;
      device_ = dev;
      traits_ = FileSystemTraits(fd);
    }
    return traits_;
  }

 private:
  bool known_ = false;
  dev_t device_ = 0;
  TFileSystemTraits traits_;
};

// Opens the subdirectory `name` under `parentFd` as the scan does (not
// following a link) without a stat of it, where that can be: on a file
// system of one device per mount (`traits`, the parent's), with the inode
// number its entry gave (`inode`, 0: none), and on the parent's mount. The
// descriptor, with `st` holding the parent's device `parentDev`, that
// inode number and the kind only; else -1 (a mount point, a failure, or
// no such call here), and the subdirectory is opened as any other.
int OpenOnParentMount(int parentFd, const char* name, dev_t parentDev, ino_t inode, const TFileSystemTraits& traits,
                      struct stat& st);

// A subdirectory opened and not read yet.
struct TOpenedDirectory {
  int fd = -1;      // -1: it could not be opened, or its stat taken
  int error = 0;    // errno then
  struct stat st {};
  bool readsFill = false;  // its read may end at a short one
};
// Opens the subdirectory `name` of a directory on device `parentDev`
// without a stat of it where OpenOnParentMount can, else with
// `open(parentFd, name, flags)` (an openat, or one that makes room when the
// process is out of descriptors) and a stat.
template <typename Open>
TOpenedDirectory OpenSubdirectoryWith(int parentFd, const char* name, dev_t parentDev, ino_t inode,
                                      const TFileSystemTraits& traits, Open&& open) {
  TOpenedDirectory opened;
  opened.fd = OpenOnParentMount(parentFd, name, parentDev, inode, traits, opened.st);
  if (opened.fd >= 0) {
    opened.readsFill = traits.readsFill;
    return opened;
  }
  // A mount point, or a directory that cannot be opened so: as any other,
  // so that it fails as a plain open would.
  opened.fd = open(parentFd, name, kOpenDirectory | O_NOFOLLOW);
  if (opened.fd < 0 || fstat(opened.fd, &opened.st) != 0) {
    opened.error = errno;
    if (opened.fd >= 0) close(opened.fd);
    opened.fd = -1;
  }
  return opened;
}

// Opens `name` under `parentFd` as the scan does (not following a link)
// and reads its entries, without a stat of them yet.
TDirRead OpenListing(int parentFd, const char* name);
// The same for the subdirectory `name` of a directory on device
// `parentDev`, without a stat of it where OpenOnParentMount can; its read
// then ends at a short one where `traits` say reads fill.
TDirRead OpenSubdirectory(int parentFd, const char* name, dev_t parentDev, ino_t inode,
                          const TFileSystemTraits& traits);

}  // namespace foldwise
