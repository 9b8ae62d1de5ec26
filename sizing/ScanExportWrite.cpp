#include "ScanExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "FileWrite.h"

namespace foldwise {

TExportCompression CompressionOfName(std::string_view fileName) {
  if (fileName.ends_with(".gz")) return TExportCompression::Gzip;
  if (fileName.ends_with(".zst")) return TExportCompression::Zstd;
  return TExportCompression::None;
}

namespace {

constexpr size_t kBlock = size_t{256} << 10;

// ===========================================================================
// Writing

// The export's text, gathered into blocks and handed on, compressed as
// asked, as each block fills.
class ExportSink {
 public:
  ExportSink(TExportCompression compression, const std::function<bool(std::string_view)>& write)
      : compression_(compression), write_(write) {
    text_.reserve(kBlock + 4096);
    if (compression_ == TExportCompression::Gzip) {
      // 15 + 16: a gzip header and trailer around the deflate stream.
      if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Exception("cannot compress the export: zlib would not start");
      z_started_ = true;
    } else if (compression_ == TExportCompression::Zstd) {
      zstd_ = ZSTD_createCCtx();
      if (zstd_ == nullptr) throw Exception("cannot compress the export: zstd would not start");
    }
    if (compression_ != TExportCompression::None) packed_.resize(kBlock);
  }
  ~ExportSink() {
    if (z_started_) deflateEnd(&z_);
    ZSTD_freeCCtx(zstd_);
  }
  ExportSink(const ExportSink&) = delete;
  ExportSink& operator=(const ExportSink&) = delete;

  std::string& Text() { return text_; }
  void Flush() {
    if (text_.size() >= kBlock) Pass(false);
  }
  void Finish() { Pass(true); }

 private:
  void Write(std::string_view bytes) {
    if (!bytes.empty() && !write_(bytes)) throw Exception("cannot write the export");
  }

  void Pass(bool last) {
    switch (compression_) {
      case TExportCompression::None: Write(text_); break;
      case TExportCompression::Gzip: Deflate(last); break;
      case TExportCompression::Zstd: Zstd(last); break;
    }
    text_.clear();
  }

  void Deflate(bool last) {
    z_.next_in = reinterpret_cast<Bytef*>(text_.data());
    z_.avail_in = static_cast<uInt>(text_.size());
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(packed_.data());
      z_.avail_out = static_cast<uInt>(packed_.size());
      const int status = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR) throw Exception("cannot compress the export: zlib failed");
      Write(std::string_view(packed_.data(), packed_.size() - z_.avail_out));
      if (last ? status == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) return;
    }
  }

  void Zstd(bool last) {
    ZSTD_inBuffer in{text_.data(), text_.size(), 0};
    for (;;) {
      ZSTD_outBuffer out{packed_.data(), packed_.size(), 0};
      const size_t left = ZSTD_compressStream2(zstd_, &out, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left)) throw Exception(std::string("cannot compress the export: ") + ZSTD_getErrorName(left));
      Write(std::string_view(packed_.data(), out.pos));
      if (last ? left == 0 : in.pos == in.size) return;
    }
  }

  TExportCompression compression_;
  const std::function<bool(std::string_view)>& write_;
  std::string text_;
  std::vector<char> packed_;
  z_stream z_{};
  bool z_started_ = false;
  ZSTD_CCtx* zstd_ = nullptr;
};

// `text` as a JSON string: '"', '\' and control characters escaped, every
// other byte as it is (a name that is not UTF-8 keeps its bytes).
void PutString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

template <typename T>
void PutNumber(std::string& out, T value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// The "excluded" reason the format gives a left-out directory. A loop (a
// bind mount of an ancestor) is written as "frmlnk", the format's reason for
// another path to a directory that is counted where it lies: ncdu 1.15 and
// later keep it as it is, readers that do not know it take it as excluded
// by a pattern, and gdu ignores the reason; so every reader leaves the
// directory out, and ours gets the loop back.
const char* ExcludedReason(TDirState state) {
  switch (state) {
    case TDirState::OtherFileSystem: return "otherfs";
    case TDirState::VirtualFileSystem: return "kernfs";
    case TDirState::Loop: return "frmlnk";
    case TDirState::Excluded:
    case TDirState::Read:
    case TDirState::Unreadable: break;
  }
  return "pattern";
}

// A directory's info object. Its own "asize" and "dsize" are left out (0):
// our totals count files only, so that a reader's totals of the export are
// the totals of the run.
void PutDirInfo(std::string& out, const TScanTree& tree, TScanTree::Index d) {
  const TScanTree::Dir& dir = tree.DirAt(d);
  out += "{\"name\":";
  PutString(out, tree.DirName(d));
  if (d == TScanTree::kTop || (dir.flags & TScanTree::kOwnDevice) != 0) {
    out += ",\"dev\":";
    PutNumber(out, tree.DeviceOf(d));
  }
  if (LeftOutState(dir.state)) {
    out += ",\"excluded\":\"";
    out += ExcludedReason(dir.state);
    out += '"';
  } else if (dir.state == TDirState::Unreadable || (dir.flags & TScanTree::kPartlyUnreadable) != 0) {
    out += ",\"read_error\":true";
  }
  out += '}';
}

// The files of directory `d`, which is on `device`.
void PutFiles(ExportSink& sink, const TScanTree& tree, TScanTree::Index d, uint64_t device) {
  std::string& out = sink.Text();
  tree.ForEachFile(d, [&](TScanTree::Index, const TScanTree::File& file) {
    out += ",\n{\"name\":";
    PutString(out, file.name);
    out += ",\"asize\":";
    PutNumber(out, file.size);
    out += ",\"dsize\":";
    PutNumber(out, file.blocks > INT64_MAX / 512 ? INT64_MAX : file.blocks * 512);
    if (file.links > 1) {
      if (file.device != device) {
        out += ",\"dev\":";
        PutNumber(out, file.device);
      }
      // "hlnkc" for ncdu 1.x and gdu, "nlink" for ncdu 1.16 and later.
      out += ",\"ino\":";
      PutNumber(out, file.inode);
      out += ",\"hlnkc\":true,\"nlink\":";
      PutNumber(out, file.links);
    }
    out += ",\"mtime\":";
    PutNumber(out, file.mtime);
    out += '}';
    sink.Flush();
  });
}

}  // namespace

void WriteExport(const TScanTree& tree, TExportCompression compression, const std::string& progver,
                 const std::function<bool(std::string_view)>& write) {
  if (tree.Empty()) throw Exception("No sizing to export");
  ExportSink sink(compression, write);
  std::string& out = sink.Text();
  out += "[1,2,{\"progname\":\"foldwise\",\"progver\":";
  PutString(out, progver);
  out += ",\"timestamp\":";
  PutNumber(out, static_cast<int64_t>(std::time(nullptr)));
  out += "},\n[";
  PutDirInfo(out, tree, TScanTree::kTop);
  const uint64_t topDevice = tree.DeviceOf(TScanTree::kTop);
  PutFiles(sink, tree, TScanTree::kTop, topDevice);
  // Depth first, with a stack of its own: each open directory, its device
  // and the next of its subdirectories to write.
  struct Open {
    TScanTree::Index dir;
    TScanTree::Index next;
    uint64_t device;
  };
  std::vector<Open> open{{TScanTree::kTop, tree.DirAt(TScanTree::kTop).firstChild, topDevice}};
  while (!open.empty()) {
    Open& at = open.back();
    if (at.next == TScanTree::kNone) {
      out += ']';
      open.pop_back();
      continue;
    }
    const TScanTree::Index child = at.next;
    const TScanTree::Dir& dir = tree.DirAt(child);
    at.next = dir.nextSibling;
    out += ",\n[";
    PutDirInfo(out, tree, child);
    if (LeftOutState(dir.state)) {
      out += ']';
    } else {
      const uint64_t device = (dir.flags & TScanTree::kOwnDevice) != 0 ? tree.DeviceOf(child) : at.device;
      PutFiles(sink, tree, child, device);
      open.push_back({child, dir.firstChild, device});
    }
    sink.Flush();
  }
  out += "]\n";
  sink.Finish();
}

namespace {

[[noreturn]] void WriteFailed(const std::string& what, int error) {
  throw Exception("cannot write " + what + ": " + std::strerror(error != 0 ? error : EIO));
}

// Writes the export to `fd`; false with `error` set when a write failed
// (a compression failure throws as it is).
bool ExportTo(int fd, const TScanTree& tree, TExportCompression compression, const std::string& progver, int& error) {
  error = 0;
  try {
    WriteExport(tree, compression, progver, [fd, &error](std::string_view block) {
      if (WriteAll(fd, block)) return true;
      error = errno != 0 ? errno : EIO;
      return false;
    });
  } catch (const Exception&) {
    if (error == 0) throw;
    return false;
  }
  return true;
}

}  // namespace

void WriteExportFile(const TScanTree& tree, const std::string& fileName, const std::string& progver) {
  int error = 0;
  if (fileName == "-") {
    if (!ExportTo(STDOUT_FILENO, tree, TExportCompression::None, progver, error))
      WriteFailed("the export to standard output", error);
    return;
  }

  const TExportCompression compression = CompressionOfName(fileName);
  std::string target = fileName;
  struct stat st {};
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The file a link names is replaced, not the link.
    if (char* real = realpath(target.c_str(), nullptr)) {
      target = real;
      free(real);
    }
  }
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) WriteFailed(fileName, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or named pipe is written in place. Opened without waiting:
    // a pipe that nobody reads is an error, not a hang.
    const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) WriteFailed(fileName, errno);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    bool written = false;
    try {
      written = ExportTo(fd, tree, compression, progver, error);
    } catch (...) {
      close(fd);
      throw;
    }
    if (close(fd) != 0 && written) {
      written = false;
      error = errno;
    }
    if (!written) WriteFailed(fileName, error);
    return;
  }

  // A regular file: written beside it under a temporary name, then renamed
  // over it once complete, so that a failed export leaves an existing file
  // as it was.
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  TTemporaryFile temporary;
  if (!temporary.Create(folder + "." + base + ".XXXXXX")) WriteFailed(fileName, errno);
  // The mode of the file it replaces, or of a new file.
  mode_t mode = st.st_mode & 07777;
  if (!exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool written = false;
  if (fchmod(temporary.Fd(), mode) != 0) {
    error = errno;
  } else {
    written = ExportTo(temporary.Fd(), tree, compression, progver, error);
  }
  if (!temporary.Close(false) && written) {
    written = false;
    error = errno;
  }
  if (written && !temporary.MoveTo(target, true)) {
    written = false;
    error = errno;
  }
  if (!written) WriteFailed(fileName, error);
}

}  // namespace foldwise
