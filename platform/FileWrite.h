#pragma once
// Writing a whole file from bytes.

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

}  // namespace foldwise
