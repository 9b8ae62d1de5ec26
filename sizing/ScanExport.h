#pragma once
// Scan exports: a kept tree written in, and read back from, the JSON export
// format that ncdu (1.9 and later; 2.x with -o) and gdu read and write.
//
//   [1, 2, {"progname": ..., "progver": ..., "timestamp": ...},
//    [{"name": TOP, ...info of the top...},
//      {"name": FILE, "asize": ..., "dsize": ..., ...},
//      [{"name": SUBDIR, ...}, ...entries of SUBDIR...],
//      ...]]
//
// Names keep their raw bytes: JSON escapes where they must be, any other
// byte as it is (real exports hold names that are not UTF-8).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Exceptions.h"
#include "ScanTree.h"

namespace foldwise {

// An export that cannot be read: its message is the one line shown to the
// user ("FILE is not a scan export: line L, column C: why", or "cannot read
// FILE: reason").
class EExportError : public Exception {
 public:
  using Exception::Exception;
};

// How an export is compressed.
enum class TExportCompression : uint8_t { None, Gzip, Zstd };
// By the file's name: ".gz" gzip, ".zst" zstd, anything else none.
TExportCompression CompressionOfName(std::string_view fileName);

// Writes `tree` as an export through `write` (blocks of output as they are
// made, compressed as asked; false from `write` stops the export and fails
// it). The tree is never built as one document in memory. `progver` is the
// program's version; the timestamp is the time of the call. Throws
// Exception when a block could not be written or compressed.
void WriteExport(const TScanTree& tree, TExportCompression compression, const std::string& progver,
                 const std::function<bool(std::string_view)>& write);
// The same into the file `fileName` ("-": standard output), compressed by
// its name; a failure to write throws Exception with the system's reason,
// and a file written in part is removed (it replaces an existing one only
// once complete).
void WriteExportFile(const TScanTree& tree, const std::string& fileName, const std::string& progver);

// Reads an export (plain, gzip or zstd, told apart by its first bytes) from
// `fileName` ("-": standard input) into a new tree: every directory and
// file it holds, uncounted (see Recount). The origin names the program that
// made it. Memory grows with the tree, not with the file. Throws
// EExportError for anything that is not a readable export.
std::shared_ptr<TScanTree> ReadExportFile(const std::string& fileName);
// The same from bytes in memory, named `fileName` in messages, taken
// `blockSize` bytes at a time as the blocks of a file are (0: all at once).
std::shared_ptr<TScanTree> ReadExport(std::string_view bytes, const std::string& fileName, size_t blockSize = 0);

}  // namespace foldwise
