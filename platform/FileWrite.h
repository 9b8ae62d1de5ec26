#pragma once
// Writing a whole file from bytes, and files put in place whole.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace foldwise {

// Writes all of `bytes` to the open descriptor `fd`, going on after short
// writes and interruptions; false (errno saying why, EIO for a write that
// stored nothing) when the system stops taking them.
bool WriteAll(int fd, std::string_view bytes);

// Creates `path`, or empties it if it exists, and writes `bytes` to it.
// A file that cannot be opened at once (a FIFO with no reader among them)
// raises EFCreateError "Cannot create file <path>"; a write, flush or close
// that does not store every byte (a FIFO's reader gone among them) raises
// EWriteError "Stream write error", the file keeping what was written. The
// file is closed in every case.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// A new file under a unique temporary name, to be written and then renamed
// to the name it is meant for in the same folder, so that readers of that
// name see no file or the whole file, never a part: a failure, a full disk
// or a killed process leaves what was there as it was. Removed when it
// goes without having been moved.
class TTemporaryFile {
 public:
  // Creates the file `pattern`, whose last six characters are "XXXXXX",
  // replaced by ones that make the name unique in its folder (mkostemp),
  // readable and writable by its owner only; false with errno on failure.
  bool Create(std::string pattern);
  ~TTemporaryFile();
  TTemporaryFile() = default;
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  int Fd() const { return fd_; }
  // Its name as created (empty before).
  const std::string& Path() const { return path_; }

  // Closes the file, with `sync` after making its bytes durable (fsync);
  // false with errno when the system says they may not all be stored.
  bool Close(bool sync);
  // Renames the closed file to `target`: with `replace` over a file of
  // that name, otherwise failing with EEXIST when there is one. False with
  // errno, the file then staying under its temporary name (and removed by
  // the destructor). For the new name to survive a crash, sync its folder
  // after it (SyncFolder).
  bool MoveTo(const std::string& target, bool replace);

 private:
  std::string path_;
  int fd_ = -1;
  bool moved_ = false;
};

// Makes the folder `folder` (its entries: creations, renames, removals)
// durable; false with errno.
bool SyncFolder(const std::string& folder);

}  // namespace foldwise
