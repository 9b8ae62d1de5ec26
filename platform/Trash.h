#pragma once
// Moving an item to the trash of the freedesktop.org Trash specification,
// with paths as raw bytes (a name need not be UTF-8).
//
// An item on the file system of the home trash ($XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash) goes there; one on another file system goes to its
// top directory's trash: $topdir/.Trash/$uid when $topdir/.Trash is a
// directory (not a link) with the sticky bit, else $topdir/.Trash-$uid.
// Either is made when missing; one that is a link or not the user's is not
// used. The item is only ever renamed: when no trash on its own file system
// can be had, it is refused, never copied and removed.
//
// The information file is written whole, under a name made unique with
// O_EXCL, before the item is moved; should the move fail it goes again.
// Any failure leaves the item where it was, with one message saying why.

#include <string>

namespace foldwise {

struct TTrashResult {
  bool ok = false;
  // The item was not there (nothing was moved).
  bool vanished = false;
  // Once moved: where it now lies, and its information file.
  std::string trashedPath;
  std::string infoPath;
  // Why it was not moved: one line naming the item.
  std::string error;
};

// Moves `path` (absolute, without a trailing "/") to the trash.
TTrashResult MoveToTrash(const std::string& path);

// The home trash's folder: $XDG_DATA_HOME/Trash (an absolute one), else
// $HOME/.local/share/Trash.
std::string HomeTrashDirectory();

// The value of a Path key of an information file for `path`: its bytes
// URL-escaped, "/" kept.
std::string TrashInfoPath(const std::string& path);
// The bytes a Path value stands for; false for an escape that is not two
// hexadecimal digits.
bool DecodeTrashInfoPath(const std::string& value, std::string& path);

}  // namespace foldwise
