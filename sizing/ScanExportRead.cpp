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

// ===========================================================================
// Reading

namespace {

constexpr size_t kReadBlock = size_t{1} << 20;
// The longest name the tree takes.
constexpr size_t kMaxName = (size_t{1} << 20) - 1;
// Values of keys we do not read may nest this deep.
constexpr size_t kMaxSkipDepth = size_t{1} << 24;

// A fault in the bytes themselves (corrupt compressed data), placed by the
// parser at the point it reached.
struct BadData {
  std::string why;
};

// The bytes of an export, from a descriptor or from memory, gzip and zstd
// decompressed as they come: one block at a time.
class ExportInput {
 public:
  ExportInput(int fd, const std::string& name) : fd_(fd), name_(name) {}
  ExportInput(std::string_view bytes, const std::string& name, size_t blockSize)
      : name_(name), memory_(bytes), in_memory_(true), memory_block_(blockSize == 0 ? bytes.size() : blockSize) {}
  ~ExportInput() {
    if (z_started_) inflateEnd(&z_);
    ZSTD_freeDStream(zstd_);
  }
  ExportInput(const ExportInput&) = delete;
  ExportInput& operator=(const ExportInput&) = delete;

  // The next block of the export's text; false at its end.
  bool Next(const char*& begin, const char*& end) {
    if (!started_) Start();
    switch (kind_) {
      case TExportCompression::None: {
        if (raw_pos_ < raw_.size()) {
          begin = raw_.data() + raw_pos_;
          end = raw_.data() + raw_.size();
          raw_pos_ = raw_.size();
          return true;
        }
        if (!ReadRaw()) return false;
        begin = raw_.data();
        end = raw_.data() + raw_.size();
        raw_pos_ = raw_.size();
        return true;
      }
      case TExportCompression::Gzip: return Inflate(begin, end);
      case TExportCompression::Zstd: return Unzstd(begin, end);
    }
    return false;
  }

 private:
  // The next raw block into raw_; false at the end.
  bool ReadRaw() {
    raw_pos_ = 0;
    if (in_memory_) {
      raw_ = memory_.substr(0, memory_block_);
      memory_.remove_prefix(raw_.size());
      return !raw_.empty();
    }
    buffer_.resize(kReadBlock);
    for (;;) {
      const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EExportError("cannot read " + name_ + ": " + std::strerror(errno));
      raw_ = std::string_view(buffer_.data(), static_cast<size_t>(n));
      return n > 0;
    }
  }

  // Tells the compression by the first bytes: gzip 1f 8b, zstd 28 b5 2f fd.
  void Start() {
    started_ = true;
    if (!ReadRaw()) return;
    if (raw_.size() < 4) {
      // A pipe may give fewer bytes than the magic numbers at first.
      first_.assign(raw_);
      while (first_.size() < 4 && ReadRaw()) first_.append(raw_);
      raw_ = first_;
    }
    raw_pos_ = 0;
    if (raw_.starts_with("\x1f\x8b")) {
      kind_ = TExportCompression::Gzip;
      if (inflateInit2(&z_, 15 + 32) != Z_OK) throw BadData{"zlib would not start"};
      z_started_ = true;
    } else if (raw_.starts_with("\x28\xb5\x2f\xfd")) {
      kind_ = TExportCompression::Zstd;
      zstd_ = ZSTD_createDStream();
      if (zstd_ == nullptr) throw BadData{"zstd would not start"};
    }
    if (kind_ != TExportCompression::None) out_.resize(kReadBlock);
  }

  bool Inflate(const char*& begin, const char*& end) {
    for (;;) {
      // At the end of the input, what inflate still holds is taken out.
      const bool atEnd = raw_pos_ == raw_.size() && !ReadRaw();
      if (atEnd && z_ended_) return false;
      if (z_ended_) {
        // Another member follows (gzip files may be concatenated).
        if (inflateReset(&z_) != Z_OK) throw BadData{"corrupt gzip data"};
        z_ended_ = false;
      }
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw_.data() + raw_pos_));
      z_.avail_in = static_cast<uInt>(raw_.size() - raw_pos_);
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(out_.size());
      const int status = inflate(&z_, Z_NO_FLUSH);
      raw_pos_ = raw_.size() - z_.avail_in;
      if (status == Z_STREAM_END) {
        z_ended_ = true;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        throw BadData{std::string("corrupt gzip data") + (z_.msg != nullptr ? std::string(" (") + z_.msg + ")" : "")};
      }
      const size_t made = out_.size() - z_.avail_out;
      if (made > 0) {
        begin = out_.data();
        end = out_.data() + made;
        return true;
      }
      if (atEnd && !z_ended_) throw BadData{"the gzip data ends early"};
    }
  }

  bool Unzstd(const char*& begin, const char*& end) {
    for (;;) {
      const bool atEnd = raw_pos_ == raw_.size() && !ReadRaw();
      if (atEnd && zstd_frame_done_) return false;
      ZSTD_inBuffer in{raw_.data(), raw_.size(), raw_pos_};
      ZSTD_outBuffer out{out_.data(), out_.size(), 0};
      const size_t left = ZSTD_decompressStream(zstd_, &out, &in);
      raw_pos_ = in.pos;
      if (ZSTD_isError(left)) throw BadData{std::string("corrupt zstd data (") + ZSTD_getErrorName(left) + ")"};
      zstd_frame_done_ = left == 0;
      if (out.pos > 0) {
        begin = out_.data();
        end = out_.data() + out.pos;
        return true;
      }
      if (atEnd) throw BadData{"the zstd data ends early"};
    }
  }

  int fd_ = -1;
  const std::string& name_;
  std::string_view memory_;
  bool in_memory_ = false;
  size_t memory_block_ = 0;  // the bytes in memory are taken so many at a time
  bool started_ = false;
  TExportCompression kind_ = TExportCompression::None;
  std::vector<char> buffer_;
  std::string first_;
  std::string_view raw_;
  size_t raw_pos_ = 0;
  std::vector<char> out_;
  z_stream z_{};
  bool z_started_ = false;
  bool z_ended_ = false;
  ZSTD_DStream* zstd_ = nullptr;
  bool zstd_frame_done_ = false;
};

// A JSON number as read: its sign, the magnitude of its whole part (with
// `overflow` when that passes 2^64 - 1), and whether it had an exponent.
struct Number {
  bool negative = false;
  bool overflow = false;
  bool exponent = false;
  uint64_t magnitude = 0;
};

// What an info object tells.
struct Info {
  std::string name;
  bool hasName = false;
  int64_t asize = 0;
  int64_t dsize = 0;
  bool hasDev = false;
  uint64_t dev = 0;
  bool hasIno = false;
  uint64_t ino = 0;
  bool hlnkc = false;
  uint64_t nlink = 1;
  int64_t mtime = 0;
  bool readError = false;
  TDirState excluded = TDirState::Read;

  void Reset() {
    name.clear();
    hasName = hasDev = hasIno = hlnkc = readError = false;
    asize = dsize = mtime = 0;
    dev = ino = 0;
    nlink = 1;
    excluded = TDirState::Read;
  }
};

// Whether any byte of the 8 in `word` is '"', '\' or below 0x20.
inline bool HasSpecial(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t backslash = word ^ (kOnes * '\\');
  const uint64_t zeroQuote = (quote - kOnes) & ~quote;
  const uint64_t zeroBackslash = (backslash - kOnes) & ~backslash;
  const uint64_t below = (word - kOnes * 0x20) & ~word;
  return ((zeroQuote | zeroBackslash | below) & kHigh) != 0;
}

inline bool IsSpecial(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The first byte in [p, end) that ends a plain run of a string.
inline const char* FindSpecial(const char* p, const char* end) {
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (HasSpecial(word)) break;
    p += 8;
  }
  while (p < end && !IsSpecial(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The line feeds in [p, end), eight bytes at a time.
uint64_t CountNewlines(const char* p, const char* end) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  uint64_t count = 0;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    word ^= 0x0A0A0A0A0A0A0A0Aull;  // a line feed becomes 0
    // The high bit of each byte that is 0, exactly.
    const uint64_t zero = ~(((word & kLow7) + kLow7) | word | kLow7);
    count += ((zero >> 7) * 0x0101010101010101ull) >> 56;  // the sum of its bytes' high bits
    p += 8;
  }
  for (; p < end; ++p) count += *p == '\n' ? 1 : 0;
  return count;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads an export into a tree: a JSON reader of its own that takes the
// bytes of strings as they are (names need not be UTF-8), and that walks
// nested arrays with stacks of its own rather than the thread's.
class ExportReader {
 public:
  ExportReader(ExportInput& input, const std::string& name, TScanTree& tree)
      : input_(input), name_(name), tree_(tree), build_(tree, true) {}

  void Read() {
    try {
      ReadTop();
    } catch (const BadData& bad) {
      Fail(bad.why);
    }
  }

 private:
  // --- the bytes, their place, and failing there

  // Where a value begins, for a failure that names it: a place in the
  // block at hand, or its line and column once that block is gone.
  struct Mark {
    const char* block = nullptr;
    const char* at = nullptr;
    bool placed = false;
    uint64_t line = 0, column = 0;
  };
  void Set(Mark& mark) const { mark = {block_, p_, false, 0, 0}; }

  // The line and column of `at` in the block at hand.
  void Place(const char* at, uint64_t& line, uint64_t& column) const {
    line = line_;
    uint64_t lineStart = line_start_;
    const auto size = static_cast<size_t>(at - block_);
    if (const void* last = size > 0 ? memrchr(block_, '\n', size) : nullptr) {
      line += CountNewlines(block_, at);
      lineStart = offset_ + static_cast<uint64_t>(static_cast<const char*>(last) - block_) + 1;
    }
    column = offset_ + size - lineStart + 1;
  }

  [[noreturn]] void FailWith(uint64_t line, uint64_t column, const std::string& why) const {
    throw EExportError(name_ + " is not a scan export: line " + std::to_string(line) + ", column " +
                       std::to_string(column) + ": " + why);
  }

  // Fails where the reading is.
  [[noreturn]] void Fail(const std::string& why) const {
    uint64_t line = 0, column = 0;
    Place(p_, line, column);
    FailWith(line, column, why);
  }

  // Fails where the value `mark` names begins.
  [[noreturn]] void FailAt(const Mark& mark, const std::string& why) const {
    if (mark.placed) FailWith(mark.line, mark.column, why);
    if (mark.block != block_) Fail(why);
    uint64_t line = 0, column = 0;
    Place(mark.at, line, column);
    FailWith(line, column, why);
  }

  // Moves to the next block; false at the end of the export.
  bool Refill() {
    const auto size = static_cast<size_t>(end_ - block_);
    if (size > 0) {
      const uint64_t lines = CountNewlines(block_, end_);
      // The marks in this block get their places before it goes, counted
      // back from its end (they are mostly near it).
      for (Mark* mark : {&info_start_, &value_start_}) {
        if (mark->block != block_ || mark->placed) continue;
        const auto at = static_cast<size_t>(mark->at - block_);
        const void* last = at > 0 ? memrchr(block_, '\n', at) : nullptr;
        const uint64_t lineStart =
            last != nullptr ? offset_ + static_cast<uint64_t>(static_cast<const char*>(last) - block_) + 1 : line_start_;
        mark->line = line_ + lines - CountNewlines(mark->at, end_);
        mark->column = offset_ + at - lineStart + 1;
        mark->placed = true;
      }
      if (lines > 0) {
        line_ += lines;
        const void* last = memrchr(block_, '\n', size);
        line_start_ = offset_ + static_cast<uint64_t>(static_cast<const char*>(last) - block_) + 1;
      }
    }
    offset_ += size;
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!input_.Next(begin, end)) {
      block_ = p_ = end_;
      return false;
    }
    block_ = p_ = begin;
    end_ = end;
    return true;
  }

  // The next byte, or -1 at the end, not taken.
  int Peek() {
    if (p_ == end_ && !Refill()) return -1;
    return static_cast<unsigned char>(*p_);
  }
  // The next byte, taken; failing at the end.
  char Take() {
    if (p_ == end_ && !Refill()) Fail("the export ends early");
    return *p_++;
  }

  // The next byte after white space, not taken; failing at the end.
  char Token() {
    for (;;) {
      while (p_ < end_) {
        const char c = *p_;
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
        ++p_;
      }
      if (!Refill()) Fail("the export ends early");
    }
  }

  void Expect(char c, const char* what) {
    if (Token() != c) Fail(std::string("expected ") + what);
    ++p_;
  }

  // --- values

  // A string at p_ (its opening quote), into `out` unless null; a stored
  // string longer than `limit` bytes fails with `tooLong`.
  void ReadString(std::string* out, size_t limit = kMaxName, const char* tooLong = nullptr) {
    ++p_;  // the quote
    if (out != nullptr) out->clear();
    for (;;) {
      const char* stop = FindSpecial(p_, end_);
      if (out != nullptr) {
        if (out->size() + static_cast<size_t>(stop - p_) > limit) {
          if (tooLong != nullptr) Fail(tooLong);
          // Too long to be one we read (a key): left empty.
          out->clear();
          out = nullptr;
        } else {
          out->append(p_, stop);
        }
      }
      p_ = stop;
      if (p_ == end_) {
        if (!Refill()) Fail("a string that does not end");
        continue;
      }
      const char c = *p_;
      if (c == '"') {
        ++p_;
        return;
      }
      if (c != '\\') Fail("a control character in a string (it must be escaped)");
      ++p_;
      std::string decoded;
      ReadEscape(decoded);
      if (out != nullptr) {
        if (out->size() + decoded.size() > limit) {
          if (tooLong != nullptr) Fail(tooLong);
          out->clear();
          out = nullptr;
        } else {
          out->append(decoded);
        }
      }
    }
  }

  uint32_t ReadHex4() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = Take();
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        --p_;
        Fail("a \\u escape without four hexadecimal digits");
      }
    }
    return value;
  }

  // The escape after a backslash; a surrogate pair is one character, and a
  // lone surrogate becomes U+FFFD.
  void ReadEscape(std::string& out) {
    const char c = Take();
    switch (c) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case '/': out += '/'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': break;
      default: --p_; Fail("an unknown escape in a string");
    }
    uint32_t cp = ReadHex4();
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (Peek() == '\\') {
        ++p_;
        if (Peek() == 'u') {
          ++p_;
          const uint32_t low = ReadHex4();
          if (low >= 0xDC00 && low <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
            return;
          }
          AppendUtf8(out, 0xFFFD);
          cp = low;
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          AppendUtf8(out, cp);
          return;
        }
        AppendUtf8(out, 0xFFFD);
        ReadEscape(out);  // an escape of another kind after it
        return;
      }
      cp = 0xFFFD;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }

  void ReadNumber(Number& n) {
    n = Number{};
    // The common case at once: a few digits, not the last bytes of the
    // block, with no fraction or exponent after them.
    const char* q = p_;
    uint64_t value = 0;
    while (q < end_ && q - p_ < 19 && *q >= '0' && *q <= '9') value = value * 10 + static_cast<uint64_t>(*q++ - '0');
    if (q > p_ && q < end_ && (*q < '0' || *q > '9') && *q != '.' && *q != 'e' && *q != 'E' &&
        (*p_ != '0' || q == p_ + 1)) {
      n.magnitude = value;
      p_ = q;
      return;
    }
    int c = Peek();
    if (c == '-') {
      n.negative = true;
      ++p_;
      c = Peek();
    }
    if (c < '0' || c > '9') Fail("a number without digits");
    if (c == '0') {
      ++p_;
      c = Peek();
      if (c >= '0' && c <= '9') Fail("a number with a leading zero");
    } else {
      while (c >= '0' && c <= '9') {
        const auto digit = static_cast<uint64_t>(c - '0');
        if (n.magnitude > (UINT64_MAX - digit) / 10) n.overflow = true;
        n.magnitude = n.magnitude * 10 + digit;
        ++p_;
        c = Peek();
      }
    }
    if (c == '.') {  // a fraction: dropped
      ++p_;
      c = Peek();
      if (c < '0' || c > '9') Fail("a number with nothing after its point");
      while (c >= '0' && c <= '9') {
        ++p_;
        c = Peek();
      }
    }
    if (c == 'e' || c == 'E') {
      n.exponent = true;
      ++p_;
      c = Peek();
      if (c == '+' || c == '-') {
        ++p_;
        c = Peek();
      }
      if (c < '0' || c > '9') Fail("a number with nothing in its exponent");
      while (c >= '0' && c <= '9') {
        ++p_;
        c = Peek();
      }
    }
  }

  void ReadWord(const char* word) {
    for (const char* w = word; *w != '\0'; ++w) {
      if (Peek() != static_cast<unsigned char>(*w)) Fail("expected a value");
      ++p_;
    }
  }

  // true, false or null (false) where a flag is; failing with `what`.
  bool ReadFlag(const char* what) {
    const char c = Token();
    if (c == 't') {
      ReadWord("true");
      return true;
    }
    if (c == 'f') {
      ReadWord("false");
      return false;
    }
    if (c == 'n') {
      ReadWord("null");
      return false;
    }
    Fail(std::string(what) + ": expected true or false");
  }

  // A whole number in [min, max] where `key` is; failing otherwise.
  int64_t ReadCount(const char* key, bool mayBeNegative = false) {
    const char c = Token();
    if (c != '-' && (c < '0' || c > '9')) Fail(std::string(key) + ": expected a number");
    Set(value_start_);
    Number n;
    ReadNumber(n);
    const Mark& start = value_start_;
    if (n.exponent) FailAt(start, std::string(key) + ": expected a whole number");
    if (n.negative && !mayBeNegative && n.magnitude != 0) FailAt(start, std::string(key) + ": a negative number");
    const uint64_t largest = n.negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
    if (n.overflow || n.magnitude > largest)
      FailAt(start, std::string(key) + ": a number beyond the largest count (" + std::to_string(INT64_MAX) + ")");
    if (n.negative) return n.magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(n.magnitude);
    return static_cast<int64_t>(n.magnitude);
  }

  // An identity (device, inode): any whole number that fits 64 bits.
  uint64_t ReadIdentity(const char* key) {
    const char c = Token();
    if (c < '0' || c > '9') Fail(std::string(key) + ": expected a number of 0 or more");
    Set(value_start_);
    Number n;
    ReadNumber(n);
    const Mark& start = value_start_;
    if (n.exponent) FailAt(start, std::string(key) + ": expected a whole number");
    if (n.overflow) FailAt(start, std::string(key) + ": a number beyond 64 bits");
    return n.magnitude;
  }

  // Any value, passed over; nested arrays and objects with a stack of one
  // bit per level.
  void SkipValue() {
    std::vector<bool> open;  // true: an object
    for (;;) {
      // A value.
      const char c = Token();
      if (c == '"') {
        ReadString(nullptr);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        ReadNumber(n);
      } else if (c == 't') {
        ReadWord("true");
      } else if (c == 'f') {
        ReadWord("false");
      } else if (c == 'n') {
        ReadWord("null");
      } else if (c == '[' || c == '{') {
        ++p_;
        const char close = c == '[' ? ']' : '}';
        if (Token() == close) {
          ++p_;
        } else {
          if (open.size() >= kMaxSkipDepth)
            Fail("values nested more than " + std::to_string(kMaxSkipDepth) + " levels deep");
          open.push_back(c == '{');
          if (c == '{') ReadKeyOfSkipped();
          continue;
        }
      } else {
        Fail("expected a value");
      }
      // After a value: the next one, or the ends of what holds it.
      for (;;) {
        if (open.empty()) return;
        const char next = Token();
        const bool object = open.back();
        if (next == ',') {
          ++p_;
          if (object) ReadKeyOfSkipped();
          break;
        }
        if (next == (object ? '}' : ']')) {
          ++p_;
          open.pop_back();
          continue;
        }
        Fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
  }

  void ReadKeyOfSkipped() {
    if (Token() != '"') Fail("expected a key in quotes");
    ReadString(nullptr);
    Expect(':', "':' after a key");
  }

  // --- the export

  // An info object at p_ (its '{') into info_.
  void ReadInfo() {
    Info& info = info_;
    info.Reset();
    Set(info_start_);
    ++p_;
    if (Token() == '}') {
      ++p_;
      return;
    }
    for (;;) {
      if (Token() != '"') Fail("expected a key in quotes");
      ReadKey();
      ReadMember(info);
      const char c = Token();
      ++p_;
      if (c == '}') return;
      if (c != ',') {
        --p_;
        Fail("expected ',' or '}'");
      }
    }
  }

  // A key at p_ (its quote), then its ':'. Read in place when it lies in
  // the block without escapes, else through key_; a long key is none we
  // read and comes back empty.
  void ReadKey() {
    const char* stop = FindSpecial(p_ + 1, end_);
    if (stop < end_ && *stop == '"') {
      key_view_ = std::string_view(p_ + 1, static_cast<size_t>(stop - p_ - 1));
      p_ = stop + 1;
    } else {
      ReadString(&key_, 32);
      key_view_ = key_;
    }
    if (p_ < end_ && *p_ == ':') {
      ++p_;
      return;
    }
    // The block may end before the ':': the key is kept first.
    if (key_view_.data() != key_.data()) {
      key_.assign(key_view_);
      key_view_ = key_;
    }
    Expect(':', "':' after a key");
  }

  // Whether the key just read is `name` (a literal).
  template <size_t N>
  bool Is(const char (&name)[N]) const {
    return key_view_.size() == N - 1 && std::memcmp(key_view_.data(), name, N - 1) == 0;
  }

  void ReadMember(Info& info) {
    if (Is("name")) {
      if (Token() != '"') Fail("name: expected a string");
      ReadString(&info.name, kMaxName, "a name longer than the longest kept (1 MiB)");
      info.hasName = true;
    } else if (Is("asize")) {
      info.asize = ReadCount("asize");
    } else if (Is("dsize")) {
      info.dsize = ReadCount("dsize");
    } else if (Is("mtime")) {
      info.mtime = ReadCount("mtime", true);
    } else if (Is("dev")) {
      info.dev = ReadIdentity("dev");
      info.hasDev = true;
    } else if (Is("ino")) {
      info.ino = ReadIdentity("ino");
      info.hasIno = true;
    } else if (Is("nlink")) {
      info.nlink = ReadIdentity("nlink");
    } else if (Is("hlnkc")) {
      info.hlnkc = ReadFlag("hlnkc");
    } else if (Is("read_error")) {
      info.readError = ReadFlag("read_error");
    } else if (Is("excluded")) {
      const char c = Token();
      if (c == 'n') {
        ReadWord("null");
        return;
      }
      if (c != '"') Fail("excluded: expected a string");
      ReadString(&value_, 32);
      // "othfs" is what ncdu 1.x writes; any reason it does not know, it
      // takes as a pattern, and so do we.
      if (value_ == "otherfs" || value_ == "othfs") {
        info.excluded = TDirState::OtherFileSystem;
      } else if (value_ == "kernfs") {
        info.excluded = TDirState::VirtualFileSystem;
      } else if (value_ == "frmlnk") {
        info.excluded = TDirState::Loop;
      } else {
        info.excluded = TDirState::Excluded;
      }
    } else {
      SkipValue();
    }
  }

  void CheckName(bool top) {
    const Info& info = info_;
    if (!info.hasName) FailAt(info_start_, "an entry without a name");
    if (info.name.empty()) FailAt(info_start_, "an empty name");
    if (info.name.find('\0') != std::string::npos) FailAt(info_start_, "a name holding a NUL byte");
    if (!top && info.name.find('/') != std::string::npos) FailAt(info_start_, "a name holding '/'");
  }

  uint64_t DeviceOfInfo() const {
    if (info_.hasDev) return info_.dev;
    return levels_.empty() ? 0 : levels_.back().device;
  }

  void ReadMetadata() {
    if (Token() != '{') Fail("expected the metadata object");
    ++p_;
    if (Token() == '}') {
      ++p_;
      return;
    }
    TTreeOrigin& origin = tree_.Origin();
    for (;;) {
      if (Token() != '"') Fail("expected a key in quotes");
      ReadString(&key_, 32);
      Expect(':', "':' after a key");
      const char c = Token();
      if (key_ == "progname" && c == '"') {
        ReadString(&origin.program, 4096, "a program name longer than 4,096 bytes");
      } else if (key_ == "progver" && c == '"') {
        ReadString(&origin.programVersion, 4096, "a program version longer than 4,096 bytes");
      } else if (key_ == "timestamp" && (c == '-' || (c >= '0' && c <= '9'))) {
        origin.timestamp = ReadCount("timestamp", true);
      } else {
        SkipValue();
      }
      const char next = Token();
      ++p_;
      if (next == '}') return;
      if (next != ',') {
        --p_;
        Fail("expected ',' or '}'");
      }
    }
  }

  void ReadTop() {
    // A byte-order mark that an editor may have put in front is passed over.
    if (Peek() == 0xEF) {
      for (const char c : std::string_view("\xEF\xBB\xBF")) {
        if (Peek() != static_cast<unsigned char>(c)) Fail("not JSON");
        ++p_;
      }
    }
    const int first = Peek();
    if (first < 0) Fail("an empty file");
    if (first == 0xBF) Fail("an export in ncdu's binary format (ncdu -O), which is not read: export with -o");
    if (Token() != '[') Fail("an export is a JSON array, which begins with '['");
    ++p_;
    Number n;
    if (const char c = Token(); c != '-' && (c < '0' || c > '9')) Fail("expected the major version");
    Set(value_start_);
    ReadNumber(n);
    if (n.negative || n.overflow || n.exponent || n.magnitude != 1)
      FailAt(value_start_, "major version " + std::string(n.negative ? "-" : "") + std::to_string(n.magnitude) +
           ", which is not read (only 1 is)");
    Expect(',', "',' after the major version");
    if (const char c = Token(); c != '-' && (c < '0' || c > '9')) Fail("expected the minor version");
    ReadNumber(n);
    Expect(',', "',' after the minor version");
    ReadMetadata();
    Expect(',', "',' and the top directory after the metadata");
    if (Token() != '[') Fail("expected the top directory's array");
    TTreeOrigin& origin = tree_.Origin();
    origin.imported = true;
    ReadDirectories();
    origin.directory = std::string(tree_.DirName(TScanTree::kTop));
    // What may follow in a later minor version is passed over.
    for (;;) {
      const char c = Token();
      ++p_;
      if (c == ']') break;
      if (c != ',') {
        --p_;
        Fail("expected ',' or ']'");
      }
      SkipValue();
    }
    while (Peek() == ' ' || Peek() == '\n' || Peek() == '\r' || Peek() == '\t') ++p_;
    if (Peek() >= 0) Fail("text after the end of the export");
  }

  // Calls into the builder, whose failures (too many entries) are placed
  // here.
  template <typename F>
  void Build(F&& f) {
    try {
      f();
    } catch (const EExportError&) {
      throw;
    } catch (const Exception& e) {
      Fail(e.Message());
    }
  }

  // Opens the directory whose array is at p_ (its '['), from its info.
  void BeginDirectory() {
    ++p_;
    if (Token() != '{') Fail("a directory's array must begin with its info object");
    ReadInfo();
    const bool top = levels_.empty();
    CheckName(top);
    const uint64_t device = DeviceOfInfo();
    if (info_.excluded != TDirState::Read) {
      if (top) FailAt(info_start_, "the top directory is marked excluded");
      Build([&] { build_.AddLeftOut(info_.name, info_.excluded, device); });
      // A left-out directory holds nothing: whatever its array lists goes.
      for (;;) {
        const char c = Token();
        ++p_;
        if (c == ']') return;
        if (c != ',') {
          --p_;
          Fail("expected ',' or ']'");
        }
        SkipValue();
      }
    }
    Build([&] { build_.BeginDir(info_.name, device); });
    levels_.push_back({device, info_.readError, false});
  }

  // An entry that is not a directory, from info_.
  void AddEntry() {
    CheckName(false);
    const uint64_t device = DeviceOfInfo();
    if (info_.excluded != TDirState::Read) {
      // ncdu writes an entry it left out by a pattern as an object: it may
      // have been a directory or not, and holds nothing either way.
      Build([&] { build_.AddLeftOut(info_.name, info_.excluded, device); });
      return;
    }
    if (info_.readError) {
      // A file that could not be looked at: left out, its directory read in
      // part.
      build_.MarkPartlyUnreadable();
      return;
    }
    TScanTree::File file;
    file.name = info_.name;
    file.size = info_.asize;
    // dsize is st_blocks * 512; a part of a block counts as a block.
    file.blocks = info_.dsize / 512 + (info_.dsize % 512 != 0 ? 1 : 0);
    file.mtime = info_.mtime;
    // A file of several links is known by its inode on its device, the one
    // of its directory unless it says otherwise; "hlnkc" alone says only
    // that there are at least two.
    const uint64_t links = std::max<uint64_t>(info_.nlink, info_.hlnkc ? 2 : 1);
    if (links > 1 && info_.hasIno) {
      file.links = static_cast<uint32_t>(std::min<uint64_t>(links, UINT32_MAX));
      file.device = device;
      file.inode = info_.ino;
    }
    Build([&] { build_.AddFile(file); });
  }

  void ReadDirectories() {
    BeginDirectory();
    while (!levels_.empty()) {
      const char c = Token();
      ++p_;
      if (c == ',') {
        levels_.back().any = true;
        const char next = Token();
        if (next == '[') {
          BeginDirectory();
        } else if (next == '{') {
          ReadInfo();
          AddEntry();
        } else {
          Fail("expected a file's info object or a directory's array");
        }
      } else if (c == ']') {
        const Level level = levels_.back();
        if (level.readError) {
          if (level.any) {
            build_.MarkPartlyUnreadable();
          } else {
            build_.SetState(TDirState::Unreadable);
          }
        }
        build_.EndDir();
        levels_.pop_back();
      } else {
        --p_;
        Fail("expected ',' or ']'");
      }
    }
  }

  struct Level {
    uint64_t device;
    bool readError;
    bool any;  // it lists an entry
  };

  ExportInput& input_;
  const std::string& name_;
  TScanTree& tree_;
  TScanTreeBuilder build_;
  const char* block_ = nullptr;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  uint64_t offset_ = 0;      // of block_ in the export's text
  uint64_t line_ = 1;        // the line at block_
  uint64_t line_start_ = 0;  // the offset where that line begins
  std::vector<Level> levels_;
  Info info_;
  Mark info_start_;   // where info_ began
  Mark value_start_;  // where the number last read began
  std::string key_;
  std::string_view key_view_;  // the key just read: in the block, or key_
  std::string value_;
};

std::shared_ptr<TScanTree> ReadFrom(ExportInput& input, const std::string& name) {
  auto tree = std::make_shared<TScanTree>();
  ExportReader(input, name, *tree).Read();
  return tree;
}

}  // namespace

std::shared_ptr<TScanTree> ReadExportFile(const std::string& fileName) {
  if (fileName == "-") {
    const std::string name = "standard input";
    ExportInput input(STDIN_FILENO, name);
    return ReadFrom(input, name);
  }
  // Opened without waiting (a named pipe nobody writes to would hold the
  // caller), then refused unless it is a regular file.
  const int fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw EExportError("cannot read " + fileName + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) throw EExportError("cannot read " + fileName + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw EExportError("cannot read " + fileName + ": " + std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) throw EExportError("cannot read " + fileName + ": not a regular file");
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ExportInput input(fd, fileName);
  return ReadFrom(input, fileName);
}

std::shared_ptr<TScanTree> ReadExport(std::string_view bytes, const std::string& fileName, size_t blockSize) {
  ExportInput input(bytes, fileName, blockSize);
  return ReadFrom(input, fileName);
}

}  // namespace foldwise
