/*
 * Puts an item in a trash folder by a single rename, so most of the work is finding a trash on the
 * item's own mount. MoveToTrash compares mounts, takes the home trash or one under the mount's top
 * directory, claims a free name by creating the information file there, and renames the item last.
 * MountOf, MakeFolders and OwnFolder return false with the cause in errno, which MoveToTrash turns
 * into its message. TrashInfoPath and DecodeTrashInfoPath are the two directions of one escaping
 * and work on text alone.
 */
#include "Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace foldwise {

namespace {

std::string Reason(int error) { return std::strerror(error); }

// The mount a path lies on (not following a final link), by its mount
// number where the kernel gives one, else by its device; false with errno.
struct TMount {
  uint64_t id = 0;
  // Takes part in the comparison, so that a mount number never equals a device number that happens
  // to have the same value.
  bool byMountId = false;
  bool operator==(const TMount&) const = default;
};

bool MountOf(const std::string& path, TMount& mount) {
  struct statx st;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) != 0) return false;
  // The mask tells whether the kernel filled the mount number in. It tells two bind mounts of one
  // device apart, between which rename fails with EXDEV; the device number cannot.
  if ((st.stx_mask & STATX_MNT_ID) != 0) {
    mount = {st.stx_mnt_id, true};
  } else {
    // The major number fills the upper 32 bits: device 8:1 gives 0x800000001.
    mount = {(static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor, false};
  }
  return true;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "/a/b" gives "/a", and "/a" gives "/", so loops that climb by this function end at "/".
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The top directory of the mount `dir` lies on: the highest directory
// above it on the same mount.
std::string TopDirectoryOf(const std::string& dir, const TMount& mount) {
  std::string top = dir;
  // With a file system mounted at /mnt/usb, /mnt/usb/a/b climbs to /mnt/usb and stops, as /mnt
  // lies on another mount.
  while (top != "/") {
    const std::string up = ParentOf(top);
    TMount above;
    if (!MountOf(up, above) || !(above == mount)) break;
    top = up;
  }
  return top;
}

// The nearest folder at or above `path` that is there.
std::string ExistingAncestor(std::string path) {
  // A trash not made yet has no mount to ask for; the nearest existing folder shows where it would
  // be made.
  struct stat st;
  while (path != "/" && lstat(path.c_str(), &st) != 0) path = ParentOf(path);
  return path;
}

// Makes `path` and its missing parents as folders of the user's alone.
bool MakeFolders(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT) return false;
  if (path != "/" && !MakeFolders(ParentOf(path))) return false;
  // EEXIST means another process made the folder since the lstat above, which is as good; the
  // caller checks the result with OwnFolder.
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// A trash folder fit for the user: a directory, not a link, of theirs.
bool OwnFolder(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    // lstat succeeded and left no error, so one is set here for the message: EPERM for another
    // user's directory, ENOTDIR for a link or a file.
    errno = S_ISDIR(st.st_mode) ? EPERM : ENOTDIR;
    return false;
  }
  return true;
}

// Makes `path` as the user's trash folder when missing; whether it is one.
bool TrashFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return OwnFolder(path);
}

std::string LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The item's name cut so that "NAME.N.trashinfo" fits a file name,
// at a character's start.
std::string NameForTrash(std::string name) {
  // With NAME_MAX at 255 this leaves 255 - 10 - 8 = 237 bytes; the longest number added, ".10000",
  // takes 6 of the 8.
  constexpr size_t kRoom = NAME_MAX - (sizeof ".trashinfo" - 1) - 8;
  if (name.size() > kRoom) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If one starts at byte 236 and goes on
    // at 237, the cut moves back to 236 and drops it whole.
    size_t cut = kRoom;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is tried again from the same place; a short one goes on after the bytes
    // already written.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string HomeTrashDirectory() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/Trash";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] != '\0' ? home : "/") + "/.local/share/Trash";
}

std::string TrashInfoPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F too: 0xC3
    // becomes "%C3".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || std::strchr("-_.~/", b) != nullptr) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

bool DecodeTrashInfoPath(const std::string& value, std::string& path) {
  path.clear();
  const auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      path += value[i];
      continue;
    }
    // Both digits must lie within the value, so "%4" at its end fails. On failure `path` keeps
    // what was decoded up to there.
    if (i + 2 >= value.size() || hex(value[i + 1]) < 0 || hex(value[i + 2]) < 0) return false;
    path += static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2]));
    i += 2;
  }
  return true;
}

TTrashResult MoveToTrash(const std::string& path) {
  TTrashResult result;
  const auto fail = [&](const std::string& why) {
    result.error = "Cannot move " + path + " to the trash: " + why;
    return result;
  };
  if (path.empty() || path[0] != '/' || path == "/") return fail("not a path that can go to the trash");
  struct stat item;
  if (lstat(path.c_str(), &item) != 0) {
    // ENOTDIR counts as gone too: a folder on the way to the item is now something else.
    if (errno == ENOENT || errno == ENOTDIR) {
      result.vanished = true;
      result.error = path + " is no longer there";
      return result;
    }
    return fail(Reason(errno));
  }
  const std::string parent = ParentOf(path);
  TMount mount, own;
  if (!MountOf(parent, mount) || !MountOf(path, own)) return fail(Reason(errno));
  // A mount point belongs to the mounted file system while its parent does not, and it cannot be
  // renamed.
  if (!(own == mount)) return fail("it is where a file system is mounted");

  // The home trash when it lies on the item's mount, else the top
  // directory's.
  std::string trash = HomeTrashDirectory();
  std::string infoPath = path;
  TMount homeMount;
  if (!MountOf(ExistingAncestor(trash), homeMount) || !(homeMount == mount)) {
    const std::string top = TopDirectoryOf(parent, mount);
    // Left empty for "/", so that adding "/.Trash" gives no double slash and the length taken off
    // the path below stays right.
    const std::string base = top == "/" ? "" : top;
    const std::string uid = std::to_string(getuid());
    std::string chosen;
    struct stat shared;
    const std::string dotTrash = base + "/.Trash";
    // A shared folder that fails one of these tests is no error; the user's own .Trash-$uid is
    // tried next.
    if (lstat(dotTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0 &&
        TrashFolder(dotTrash + "/" + uid)) {
      chosen = dotTrash + "/" + uid;
    } else if (TrashFolder(base + "/.Trash-" + uid)) {
      chosen = base + "/.Trash-" + uid;
    } else {
      return fail("no trash can be made on its file system (in " + top + "): " + Reason(errno));
    }
    trash = chosen;
    // With base "/mnt/usb", "/mnt/usb/a/b" becomes "a/b"; the home trash keeps the absolute path.
    infoPath = path.substr(base.size() + 1);  // relative to the top directory
  } else if (trash.compare(0, path.size() + 1, path + "/") == 0) {
    // Found before MakeFolders creates anything. The slash in the comparison keeps "/home/u/.loc"
    // from matching a trash under "/home/u/.local".
    return fail("the trash lies inside it");
  } else if (!MakeFolders(trash) || !OwnFolder(trash)) {
    return fail("the trash " + trash + " cannot be made: " + Reason(errno));
  }
  const std::string files = trash + "/files";
  const std::string info = trash + "/info";
  if ((mkdir(files.c_str(), 0700) != 0 && errno != EEXIST) || (mkdir(info.c_str(), 0700) != 0 && errno != EEXIST))
    return fail("the trash " + trash + " cannot be made: " + Reason(errno));

  const std::string text = "[Trash Info]\nPath=" + TrashInfoPath(infoPath) + "\nDeletionDate=" + LocalTimeNow() + "\n";
  const std::string name = NameForTrash(path.substr(parent.size() == 1 ? 1 : parent.size() + 1));
  for (int n = 1;; ++n) {
    if (n > 10000) return fail("no free name in " + files);
    // The names tried are "a", "a.2", "a.3" and so on.
    const std::string unique = n == 1 ? name : name + "." + std::to_string(n);
    const std::string target = files + "/" + unique;
    struct stat taken;
    // rename would replace a file of this name, so a taken one is passed over even when it has no
    // information file.
    if (lstat(target.c_str(), &taken) == 0) continue;
    const std::string infoFile = info + "/" + unique + ".trashinfo";
    const int fd = open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail("its information file cannot be written in " + info + ": " + Reason(errno));
    }
    const bool written = WriteAll(fd, text);
    // Saved at once, as close may change errno.
    int error = errno;
    const bool closed = close(fd) == 0;
    // close can report a write error that write itself did not, so its failure counts as a failed
    // write.
    if (written && !closed) error = errno;
    if (!written || !closed) {
      unlink(infoFile.c_str());
      return fail("its information file cannot be written in " + info + ": " + Reason(error));
    }
    if (rename(path.c_str(), target.c_str()) != 0) {
      error = errno;
      unlink(infoFile.c_str());
      if (error == ENOENT) {
        result.vanished = true;
        result.error = path + " is no longer there";
        return result;
      }
      // rename refuses to move a folder into itself with EINVAL. This catches what the comparison
      // of paths above does not, such as the trash folder itself being the item.
      if (error == EINVAL) return fail("the trash lies inside it");
      return fail(Reason(error));
    }
    result.ok = true;
    result.trashedPath = target;
    result.infoPath = infoFile;
    return result;
  }
}

}  // namespace foldwise
