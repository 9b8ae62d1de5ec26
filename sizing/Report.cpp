#include "Report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <streambuf>

namespace foldwise {
namespace {

using json = nlohmann::json;

constexpr std::string_view kTsvHeader = "bytes\tfiles\tkind\tpath";
constexpr size_t kBlockSize = 64 * 1024;
// Applied separately to the open values on the stack and to the values passed over inside a line,
// so the two depths are not added together.
constexpr size_t kMaxJsonDepth = 32;

// At most 40 bytes of `text` in quotes. Messages carry the bytes as they
// are; whoever shows one escapes it once.
std::string Quoted(std::string_view text) {
  constexpr size_t kShown = 40;
  return "\"" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "...\"" : "\"");
}

// The bytes of a report, read in blocks from a descriptor or taken from
// memory.
class ByteSource {
 public:
  // The descriptor stays the caller's: this class reads from it but does not close it.
  ByteSource(int fd, const std::string& name) : fd_(fd), name_(name) {}
  // Keeps a view, so the caller's bytes must outlive the source. fd_ stays -1, which is how Fill
  // recognises input from memory.
  ByteSource(std::string_view bytes, const std::string& name) : name_(name), memory_(bytes) {}

  const std::string& Name() const { return name_; }

  // Moves within the current buffer and does not refill it, so the bytes to skip must first have
  // been seen through Buffered.
  void Skip(size_t count) { pos_ = std::min(pos_ + count, view_.size()); }

  // The bytes buffered and not yet taken (at least one block's worth unless
  // the source is shorter).
  std::string_view Buffered() {
    if (pos_ == view_.size()) Fill();
    return view_.substr(pos_);
  }
  // Whether `count` bytes are buffered and not yet taken, reading on (the
  // blocks kept together) until they are or the input ends: a pipe may
  // hand over a report's first bytes in several writes.
  bool Ensure(size_t count) {
    if (view_.size() - pos_ >= count) return true;
    if (fd_ < 0) {
      if (pos_ == view_.size()) Fill();
      return view_.size() - pos_ >= count;
    }
    std::string kept(view_.substr(pos_));
    while (kept.size() < count) {
      const size_t had = kept.size();
      kept.resize(had + kBlockSize);
      const size_t n = ReadSome(kept.data() + had, kBlockSize);
      kept.resize(had + n);
      if (n == 0) break;
    }
    buffer_ = std::move(kept);
    view_ = buffer_;
    pos_ = 0;
    return view_.size() >= count;
  }
  // The same, taken: valid until the next call.
  std::string_view TakeBuffered() {
    const std::string_view rest = Buffered();
    pos_ = view_.size();
    return rest;
  }

  // End means that no byte was left at all. A last line without an LF comes back as Line with
  // `terminated` false.
  enum class LineRead : uint8_t { Line, End, TooLong, Nul };

  // The next line, without its LF, into `line`; `terminated` says whether
  // an LF ended it (at the end it keeps its value). Reading stops at the
  // first NUL byte and at kMaxReportLine bytes without an LF.
  LineRead ReadLine(std::string& line, bool& terminated) {
    line.clear();
    bool any = false;
    for (;;) {
      if (pos_ == view_.size() && !Fill()) return any ? LineRead::Line : LineRead::End;
      any = true;
      // Set only once there are bytes to read, so a call that returns End leaves the answer for
      // the last real line, which the readers test after their loops.
      terminated = false;
      const std::string_view rest = view_.substr(pos_);
      const size_t lf = rest.find('\n');
      const size_t take = lf == std::string_view::npos ? rest.size() : lf;
      // Looks no further than the LF, so a NUL in a later line is reported under that line's own
      // number.
      if (rest.substr(0, take).find('\0') != std::string_view::npos) return LineRead::Nul;
      // Tested before appending, so `line` does not grow past the limit even when the input has no
      // line breaks.
      if (line.size() + take > kMaxReportLine) return LineRead::TooLong;
      line.append(rest.data(), take);
      if (lf != std::string_view::npos) {
        pos_ += lf + 1;
        terminated = true;
        return LineRead::Line;
      }
      // The line goes on in the next block. Its bytes so far are already copied into `line`, so
      // Fill may overwrite the buffer.
      pos_ = view_.size();
    }
  }

 private:
  // Refills the buffer; false at the end.
  bool Fill() {
    if (fd_ < 0) {
      if (memory_done_) return false;
      memory_done_ = true;
      view_ = memory_;
      pos_ = 0;
      return !view_.empty();
    }
    buffer_.resize(kBlockSize);
    const size_t n = ReadSome(buffer_.data(), buffer_.size());
    view_ = std::string_view(buffer_.data(), n);
    pos_ = 0;
    return n > 0;
  }

  // One read of the descriptor into `into`; 0 at the end.
  size_t ReadSome(char* into, size_t size) {
    for (;;) {
      const ssize_t n = read(fd_, into, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EReportError("cannot read " + name_ + ": " + std::strerror(errno));
      return static_cast<size_t>(n);
    }
  }

  int fd_ = -1;
  std::string name_;
  std::string_view memory_;
  bool memory_done_ = false;
  std::string buffer_;
  std::string_view view_;
  size_t pos_ = 0;
};

// Raises "NAME is not a sizing report: line N: why": every refusal of the
// three readers comes through here, raised where the reader finds it.
[[noreturn]] void NotAReport(const std::string& name, size_t line, const std::string& why) {
  throw EReportError(name + " is not a sizing report: line " + std::to_string(line) + ": " + why);
}

std::string TooLong() { return "longer than " + FormatCount(static_cast<int64_t>(kMaxReportLine), 0) + " bytes"; }

// Why `text` is no count, for a message.
std::string CountFaultText(std::string_view text, TCountFault fault, char separator) {
  if (const size_t start = text.find_first_not_of(' '); start != std::string_view::npos) text.remove_prefix(start);
  switch (fault) {
    case TCountFault::Negative:
      return "the count " + Quoted(text) + " is negative";
    case TCountFault::TooLarge:
      return "the count " + Quoted(text) + " is larger than the largest count (" + FormatCount(INT64_MAX, 0) + ")";
    case TCountFault::OtherSeparator: {
      const size_t at = text.find_first_not_of("0123456789");
      return "the count " + Quoted(text) + " is grouped with '" + std::string(1, text[at]) +
             "' where the lines before use '" + std::string(1, separator) + "'";
    }
    case TCountFault::None:
    case TCountFault::NotACount:
      break;
  }
  return Quoted(text) + " is not a count";
}

// What the text and tab-separated readers share: the lines, counted, and
// their refusals, each of the line being read ("cut short" when that line
// has no line break) or of the end.
class LineReader {
 protected:
  explicit LineReader(ByteSource& source) : source_(source) {}

  // The next line, without its CR LF or LF; false at the end. A line that
  // cannot be read whole is refused, and so are endless blank lines after
  // the report's last line.
  bool Next(std::string& line) {
    const ByteSource::LineRead read = source_.ReadLine(line, terminated_);
    if (read == ByteSource::LineRead::End) return false;
    ++number_;
    if (read == ByteSource::LineRead::TooLong) NotAReport(source_.Name(), number_, TooLong());
    if (read == ByteSource::LineRead::Nul) NotAReport(source_.Name(), number_, "it holds a NUL byte (a binary file?)");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

  // Takes a line after the report's last one: blank lines only, at most
  // kMaxReportBlank of them.
  void TakeAfterEnd(std::string_view line, const char* last) {
    if (!line.empty()) Refuse(std::string("text after the ") + last + " line: " + Quoted(line));
    if (++blank_lines_ > kMaxReportBlank)
      Refuse("more than " + FormatCount(static_cast<int64_t>(kMaxReportBlank), 0) + " blank lines after the " + last +
             " line");
  }

  // The count in `field`, or the line refused.
  int64_t Count(std::string_view field, bool grouped) {
    int64_t value = 0;
    const TCountFault fault = ParseCount(field, grouped, separator_, value);
    if (fault != TCountFault::None) Refuse(CountFaultText(field, fault, separator_));
    return value;
  }

  // Refuses the report at the line being read.
  [[noreturn]] void Refuse(const std::string& why) const {
    NotAReport(source_.Name(), number_, terminated_ ? why : kCutShort + ": " + why);
  }
  // Refuses a report that ended before `missing`.
  [[noreturn]] void RefuseEnd(const std::string& missing) const {
    if (!terminated_) NotAReport(source_.Name(), number_, kCutShort + " before its " + missing);
    NotAReport(source_.Name(), number_ + 1, "the report ends without its " + missing);
  }

  ByteSource& source_;
  size_t number_ = 0;
  bool terminated_ = false;

 private:
  inline static const std::string kCutShort = "the report is cut short (its last line has no line break)";
  size_t blank_lines_ = 0;
  char separator_ = 0;  // none seen yet
};

// ---- The results text -------------------------------------------------

class TextReader : LineReader {
 public:
  TextReader(ByteSource& source, TSizingReport& report) : LineReader(source), report_(report) {}

  void Read() {
    std::string line;
    while (Next(line)) {
      Take(line);
      if (!terminated_) break;
    }
    if (number_ == 0) NotAReport(source_.Name(), 1, "the file is empty");
    if (state_ == State::Lines) RefuseEnd("separator and summary lines");
    if (state_ == State::Summary) RefuseEnd("summary line");
  }

 private:
  enum class State : uint8_t { Lines, Summary, Done };

  void Take(std::string_view line) {
    if (state_ == State::Done) return TakeAfterEnd(line, "summary");
    if (line == separator_line_) {
      if (state_ != State::Lines) Refuse("a second separator line");
      state_ = State::Summary;
      return;
    }
    const size_t bytesEnd = line.find(kBytesIn);
    if (bytesEnd == std::string_view::npos) Refuse("not a result line: " + Quoted(line));
    const size_t filesStart = bytesEnd + kBytesIn.size();
    const size_t dash = line.find(kFilesDash, filesStart);
    if (dash != std::string_view::npos) {
      if (state_ != State::Lines) Refuse("a directory line after the separator line");
      TReportLine entry;
      entry.bytes = Count(line.substr(0, bytesEnd), true);
      entry.files = Count(line.substr(filesStart, dash - filesStart), true);
      const std::string_view path = line.substr(dash + kFilesDash.size());
      if (path.empty() || path.back() != '/') Refuse("the path " + Quoted(path) + " does not end in /");
      // The lines show a path's control characters escaped (tab aside):
      // one shown raw did not come from them, and would reach the output.
      const auto control = std::find_if(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7F;
      });
      if (control != path.end()) {
        static const char kHex[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(*control);
        Refuse("the path " + Quoted(path) + " holds the control character 0x" + kHex[byte >> 4] + kHex[byte & 0xF] +
               ", which the lines show escaped");
      }
      entry.path = path;
      report_.lines.push_back(std::move(entry));
      return;
    }
    if (line.size() >= filesStart + kFilesEnd.size() && line.ends_with(kFilesEnd)) {
      if (state_ != State::Summary) Refuse("a summary line before the separator line");
      report_.totalBytes = Count(line.substr(0, bytesEnd), true);
      report_.totalFiles = Count(line.substr(filesStart, line.size() - kFilesEnd.size() - filesStart), true);
      state_ = State::Done;
      return;
    }
    Refuse("not a result line: " + Quoted(line));
  }

  TSizingReport& report_;
  State state_ = State::Lines;
  const std::string separator_line_ = SeparatorLine();
};

// ---- The tab-separated form -------------------------------------------

class TsvReader : LineReader {
 public:
  TsvReader(ByteSource& source, TSizingReport& report) : LineReader(source), report_(report) {}

  void Read() {
    std::string line;
    while (Next(line)) {
      if (number_ == 1) {
        if (line != kTsvHeader) Refuse("not the header " + Quoted(kTsvHeader));
      } else if (done_) {
        TakeAfterEnd(line, "total");
      } else {
        Take(line);
      }
      if (!terminated_) break;
    }
    if (!done_) RefuseEnd("total line");
  }

 private:
  std::string Unescape(std::string_view text) const {
    std::string path;
    path.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\') {
        path += text[i];
        continue;
      }
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      switch (next) {
        case 't': path += '\t'; break;
        case 'n': path += '\n'; break;
        case 'r': path += '\r'; break;
        case '\\': path += '\\'; break;
        default: Refuse("the path " + Quoted(text) + " holds a \\ that is not \\t, \\n, \\r or \\\\");
      }
      ++i;
    }
    return path;
  }

  void Take(std::string_view line) {
    std::string_view fields[4];
    size_t start = 0;
    for (int f = 0; f < 3; ++f) {
      const size_t tab = line.find('\t', start);
      if (tab == std::string_view::npos) Refuse("not four fields separated by tabs: " + Quoted(line));
      fields[f] = line.substr(start, tab - start);
      start = tab + 1;
    }
    fields[3] = line.substr(start);
    if (fields[3].find('\t') != std::string_view::npos) Refuse("more than four fields: " + Quoted(line));
    TReportLine entry;
    entry.bytes = Count(fields[0], false);
    entry.files = Count(fields[1], false);
    if (fields[2] == "total") {
      if (!fields[3].empty()) Refuse("a total line with a path");
      report_.totalBytes = entry.bytes;
      report_.totalFiles = entry.files;
      done_ = true;
      return;
    }
    if (fields[2] == "files") {
      entry.kind = TLineKind::OwnFiles;
    } else if (fields[2] == "tree") {
      entry.kind = TLineKind::Subtree;
    } else {
      Refuse("the kind " + Quoted(fields[2]) + " is none of files, tree, total");
    }
    entry.path = Unescape(fields[3]);
    if (entry.path.empty()) Refuse("a line without a path");
    report_.lines.push_back(std::move(entry));
  }

  TSizingReport& report_;
  bool done_ = false;
};

// ---- The JSON form ----------------------------------------------------

// The bytes of a JSON report for the parser, block by block. Each block is
// scanned once as it comes in: the input ends early at a NUL byte, where a
// string, number or literal grows past kMaxReportLine, and where blank
// space runs past kMaxReportBlank bytes; the lines are counted for the
// messages.
class JsonInput : public std::streambuf {
  enum class ByteClass : uint8_t { Other, Quote, Backslash, Break, Blank, Nul };
  static constexpr auto kClass = [] {
    std::array<ByteClass, 256> table{};
    for (const char c : std::string_view("{}[],:")) table[static_cast<unsigned char>(c)] = ByteClass::Break;
    for (const char c : std::string_view(" \t\r\n")) table[static_cast<unsigned char>(c)] = ByteClass::Blank;
    table['"'] = ByteClass::Quote;
    table['\\'] = ByteClass::Backslash;
    table[0] = ByteClass::Nul;
    return table;
  }();

 public:
  explicit JsonInput(ByteSource& source) : source_(source) {}

  bool AtEnd() { return sgetc() == traits_type::eof(); }
  // Why the input ended early; empty when it did not.
  const std::string& Stop() const { return stop_; }
  // The line the parser has reached.
  size_t Line() const { return lines_before_ + static_cast<size_t>(std::count(eback(), gptr(), '\n')) + 1; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!stop_.empty()) return traits_type::eof();
    lines_before_ += static_cast<size_t>(std::count(eback(), egptr(), '\n'));
    const std::string_view block = source_.TakeBuffered();
    char* start = const_cast<char*>(block.data());  // only ever read
    char* end = start + block.size();
    for (char* p = start; p != end; ++p) {
      const ByteClass c = kClass[static_cast<unsigned char>(*p)];
      if (c == ByteClass::Nul) {
        stop_ = "it holds a NUL byte (a binary file?)";
        end = p;
        break;
      }
      if (in_string_) {
        if (escaped_) {
          escaped_ = false;
        } else if (c == ByteClass::Backslash) {
          escaped_ = true;
        } else if (c == ByteClass::Quote) {
          in_string_ = false;
        }
      } else if (c == ByteClass::Blank) {
        run_length_ = 0;
        if (++blank_run_ > kMaxReportBlank) {
          stop_ = "more than " + FormatCount(static_cast<int64_t>(kMaxReportBlank), 0) + " blank bytes in a row";
          end = p;
          break;
        }
        continue;
      } else if (c != ByteClass::Other) {
        in_string_ = c == ByteClass::Quote;
        run_length_ = 0;
        blank_run_ = 0;
        continue;
      }
      blank_run_ = 0;
      if (++run_length_ > kMaxReportLine) {
        stop_ = "a value " + TooLong();
        end = p;
        break;
      }
    }
    setg(start, start, end);
    return start == end ? traits_type::eof() : traits_type::to_int_type(*start);
  }

 private:
  ByteSource& source_;
  size_t lines_before_ = 0;  // line feeds before the block
  bool in_string_ = false;
  bool escaped_ = false;
  size_t run_length_ = 0;
  size_t blank_run_ = 0;
  std::string stop_;
};

// The parser's reason without the library's prefix ("[json.exception...]
// parse error at line L, column C: ") and with the text it last read cut
// to what Quoted shows.
std::string LibraryReason(std::string text) {
  if (text.starts_with("[json.exception.")) {
    const size_t close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  if (text.starts_with("parse error")) {
    const size_t colon = text.find(": ");
    if (colon != std::string::npos) text.erase(0, colon + 2);
  }
  constexpr std::string_view kLastRead = "; last read: '";
  const size_t read = text.find(kLastRead);
  if (read != std::string::npos) {
    std::string_view token = std::string_view(text).substr(read + kLastRead.size());
    if (token.ends_with('\'')) token.remove_suffix(1);
    text = text.substr(0, read) + "; last read: " + Quoted(token);
  }
  return text;
}

// Builds the report from the parser's events: the members the comparison
// uses outside "lines" as a small document, each element of "lines"
// straight into a TReportLine, and every other member passed over as the
// parser goes, so that memory holds the parsed lines and not their JSON.
class JsonReader : public nlohmann::json_sax<json> {
 public:
  JsonReader(JsonInput& input, TSizingReport& report, const std::string& name)
      : input_(input), report_(report), name_(name) {}

  bool null() override { return Scalar(json(nullptr)); }
  bool boolean(bool value) override { return Scalar(json(value)); }
  bool number_integer(number_integer_t value) override { return Scalar(json(value)); }
  bool number_unsigned(number_unsigned_t value) override {
    if (Skipping()) return true;
    if (InLine()) return LineCount(value);
    return Insert(json(value));
  }
  bool number_float(number_float_t value, const string_t&) override { return Scalar(json(value)); }
  bool string(string_t& value) override {
    if (Skipping()) return true;
    if (InLine()) return LineText(std::move(value));
    return Insert(json(std::move(value)));
  }
  bool binary(binary_t& value) override { return Scalar(json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return Open(json::object()); }
  bool key(string_t& value) override {
    if (skip_depth_ == 0) key_ = value;  // a copy: the parser reuses its buffer
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    if (!input_.Stop().empty()) Refuse(input_.Stop());
    const std::string why = LibraryReason(error.what());
    Refuse(input_.AtEnd() ? "the report is cut short: " + why : "not valid JSON: " + why);
  }

  // After the parse: the report's totals and settings.
  void Finish() {
    // A value whole before the input stopped early (at a NUL byte, say).
    if (!input_.Stop().empty()) Refuse(input_.Stop());
    if (!lines_seen_) Refuse("no \"lines\" array");
    const auto totals = root_.find("totals");
    if (totals == root_.end() || !totals->is_object()) Refuse("no \"totals\" object");
    report_.totalBytes = TotalOf(*totals, "bytes");
    report_.totalFiles = TotalOf(*totals, "files");
    std::string directory;
    if (const auto it = root_.find("directory_hex"); it != root_.end() && it->is_string() &&
        FromHex(it->get<std::string>(), directory)) {
      report_.directory = directory;
    } else if (const auto it = root_.find("directory"); it != root_.end() && it->is_string()) {
      report_.directory = it->get<std::string>();
    }
    if (const auto it = root_.find("options"); it != root_.end() && it->is_object()) {
      report_.knowsOptions = true;
      for (const auto& [key, value] : it->items()) report_.options.emplace_back(key, value.dump());
    }
    if (const auto it = root_.find("complete"); it != root_.end() && it->is_boolean())
      report_.complete = it->get<bool>();
    if (const auto it = root_.find("saturated"); it != root_.end() && it->is_boolean())
      report_.saturated = it->get<bool>();
    const auto directories = root_.find("unreadable_directories");
    const auto entries = root_.find("unreadable_entries");
    int64_t unreadDirectories = 0, unreadEntries = 0;
    if (directories != root_.end() && entries != root_.end() && CountOf(*directories, unreadDirectories) &&
        CountOf(*entries, unreadEntries))
      report_.unread = unreadDirectories > 0 || unreadEntries > 0;
  }

 private:
  // What a line has given so far.
  enum Seen : unsigned { kBytes = 1, kFiles = 2, kPath = 4, kHex = 8 };

  // Refuses the report where the parser is.
  [[noreturn]] void Refuse(const std::string& why) const { NotAReport(name_, input_.Line(), why); }

  // The members of the report's object that are read; the others are
  // passed over.
  static bool Used(const std::string& key) {
    static constexpr std::string_view kUsed[] = {
        "directory", "directory_hex", "options",   "lines", "totals", "complete", "saturated", "unreadable_directories",
        "unreadable_entries"};
    return std::find(std::begin(kUsed), std::end(kUsed), key) != std::end(kUsed);
  }

  // Inside a value that is passed over, or at a member of the report's
  // object that is.
  bool Skipping() const { return skip_depth_ > 0 || (stack_.size() == 1 && !Used(key_)); }

  // Directly inside an element of "lines".
  bool InLine() const { return !stack_.empty() && stack_.back() == &line_marker_; }

  bool Scalar(json value) {
    if (Skipping()) return true;
    if (InLine()) {
      if (key_ == "bytes" || key_ == "files") Refuse(NotACount(key_));
      if (key_ == "path" || key_ == "path_hex" || key_ == "kind") Refuse("a line of \"lines\": \"" + key_ + "\" is not a string");
      return true;  // another member, of no concern here
    }
    return Insert(std::move(value));
  }

  static std::string NotACount(const std::string& key) {
    return "a line of \"lines\": \"" + key + "\" is not a count from 0 to " + FormatCount(INT64_MAX, 0);
  }

  // A JSON count as a report's count: from 0 to the largest.
  static bool CountOf(const json& value, int64_t& count) {
    if (!value.is_number_unsigned() || value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    count = value.get<int64_t>();
    return true;
  }

  bool LineCount(number_unsigned_t value) {
    if (key_ != "bytes" && key_ != "files") {
      if (key_ == "path" || key_ == "path_hex" || key_ == "kind") Refuse("a line of \"lines\": \"" + key_ + "\" is not a string");
      return true;
    }
    int64_t count = 0;
    if (!CountOf(json(value), count)) Refuse(NotACount(key_));
    if (key_ == "bytes") {
      line_.bytes = count;
      seen_ |= kBytes;
    } else {
      line_.files = count;
      seen_ |= kFiles;
    }
    return true;
  }

  bool LineText(string_t value) {
    if (key_ == "path") {
      line_.path = std::move(value);
      seen_ |= kPath;
    } else if (key_ == "path_hex") {
      if (!FromHex(value, hex_path_)) Refuse("a line of \"lines\": \"path_hex\" is not hexadecimal digits");
      seen_ |= kHex;
    } else if (key_ == "kind") {
      if (value == "files") {
        line_.kind = TLineKind::OwnFiles;
      } else if (value == "tree") {
        line_.kind = TLineKind::Subtree;
      } else {
        Refuse("a line of \"lines\": \"kind\" is neither \"files\" nor \"tree\"");
      }
    } else if (key_ == "bytes" || key_ == "files") {
      Refuse(NotACount(key_));
    }
    return true;
  }

  // Places `value` where the parser is: the root, the next element of the
  // innermost array, or the innermost object's member named by the last
  // key; refused where it does not belong.
  json* Place(json value) {
    if (stack_.empty()) {
      if (!value.is_object()) Refuse("not a JSON object");
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool Insert(json value) {
    if (!stack_.empty() && stack_.back() == lines_) Refuse("\"lines\" holds something other than objects");
    Place(std::move(value));
    return true;
  }

  bool Open(json value) {
    if (Skipping() || InLine()) {
      // A value passed over, or one inside a line's member.
      if (++skip_depth_ > kMaxJsonDepth) Refuse("nested more than " + std::to_string(kMaxJsonDepth) + " deep");
      return true;
    }
    if (stack_.size() >= kMaxJsonDepth) Refuse("nested more than " + std::to_string(kMaxJsonDepth) + " deep");
    if (!stack_.empty() && stack_.back() == lines_) {
      if (!value.is_object()) Refuse("\"lines\" holds something other than objects");
      line_ = TReportLine();
      seen_ = 0;
      stack_.push_back(&line_marker_);
      return true;
    }
    const bool lines = stack_.size() == 1 && key_ == "lines";
    json* placed = Place(std::move(value));
    if (lines) {
      if (!placed->is_array()) Refuse("\"lines\" is not an array");
      lines_ = placed;
      lines_seen_ = true;
    }
    stack_.push_back(placed);
    return true;
  }

  bool Close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const bool line = InLine();
    stack_.pop_back();
    if (!line) return true;
    if ((seen_ & kBytes) == 0) Refuse("a line of \"lines\": no \"bytes\"");
    if ((seen_ & kFiles) == 0) Refuse("a line of \"lines\": no \"files\"");
    if ((seen_ & kHex) != 0) {
      line_.path = std::move(hex_path_);
    } else if ((seen_ & kPath) == 0) {
      Refuse("a line of \"lines\": no \"path\"");
    }
    if (line_.path.empty()) Refuse("a line of \"lines\": an empty \"path\"");
    report_.lines.push_back(std::move(line_));
    return true;
  }

  int64_t TotalOf(const json& totals, const char* key) const {
    const auto it = totals.find(key);
    if (it == totals.end()) Refuse(std::string("the totals: no \"") + key + "\"");
    int64_t count = 0;
    if (!CountOf(*it, count))
      Refuse(std::string("the totals: \"") + key + "\" is not a count from 0 to " + FormatCount(INT64_MAX, 0));
    return count;
  }

  static bool FromHex(const std::string& hex, std::string& bytes) {
    // An even length also keeps hex[i + 1] in range in the loop.
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    const auto nibble = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
      const int high = nibble(hex[i]);
      const int low = nibble(hex[i + 1]);
      if (high < 0 || low < 0) return false;
      // For example, 2f gives 2 * 16 + 15 = 47, the byte for a slash.
      bytes += static_cast<char>(high * 16 + low);
    }
    return true;
  }

  JsonInput& input_;
  TSizingReport& report_;
  const std::string& name_;
  json root_;
  // The open values, innermost last; an open element of "lines" is
  // line_marker_.
  std::vector<json*> stack_;
  json line_marker_;
  size_t skip_depth_ = 0;
  std::string key_;
  json* lines_ = nullptr;
  bool lines_seen_ = false;
  TReportLine line_;
  std::string hex_path_;
  unsigned seen_ = 0;
};

TSizingReport Read(ByteSource& source) {
  TSizingReport report;
  report.pathForm = TPathForm::Raw;
  // A byte-order mark that an editor may have put in front is passed over.
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (source.Ensure(kMark.size()) && source.Buffered().starts_with(kMark)) source.Skip(kMark.size());
  // The form is told by the first byte that is no blank, read however many
  // writes of a pipe bring the blanks before it.
  constexpr std::string_view kBlanks = " \t\r\n";
  std::string_view start = source.Buffered();
  size_t first = start.find_first_not_of(kBlanks);
  while (first == std::string_view::npos) {
    if (start.size() > kMaxReportBlank) {
      NotAReport(source.Name(), static_cast<size_t>(std::count(start.begin(), start.end(), '\n')) + 1,
                 "more than " + FormatCount(static_cast<int64_t>(kMaxReportBlank), 0) + " blank bytes in a row");
    }
    const size_t looked = start.size();
    const bool more = source.Ensure(looked + 1);
    start = source.Buffered();
    if (!more) break;
    first = start.find_first_not_of(kBlanks, looked);
  }
  const bool isJson = first != std::string_view::npos && (start[first] == '{' || start[first] == '[');
  const bool isTsv = !isJson && source.Ensure(kTsvHeader.size()) && source.Buffered().starts_with(kTsvHeader);
  if (isJson) {
    report.format = TReportFormat::Json;
    JsonInput input(source);
    std::istream in(&input);
    JsonReader reader(input, report, source.Name());
    json::sax_parse(in, &reader);
    reader.Finish();
  } else if (isTsv) {
    report.format = TReportFormat::Tsv;
    TsvReader(source, report).Read();
  } else {
    report.format = TReportFormat::Text;
    report.pathForm = TPathForm::Shown;
    TextReader(source, report).Read();
  }
  return report;
}

}  // namespace

TSizingReport ReadReportFile(const std::string& path) {
  // Opened without waiting, so that a named pipe nobody writes to reads as
  // empty instead of holding the caller; then read as usual.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw EReportError("cannot read " + path + ": " + std::strerror(errno));
  const int flags = fcntl(fd, F_GETFL);
  // Without this, reading from a pipe whose writer is slow would fail with EAGAIN, which Fill
  // treats as an error.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Closes the descriptor on every way out, including the exceptions that the readers throw.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  ByteSource source(fd, path);
  return Read(source);
}

// The bytes need to live only as long as the call: the report keeps its own copies of the paths.
TSizingReport ReadReportText(std::string_view bytes, const std::string& name) {
  ByteSource source(bytes, name);
  return Read(source);
}

// Finds the path with the same markers and order as TextReader::Take, but checks neither the
// counts nor the final slash. The result is a view into `line`, and is empty when the line has no
// directory part.
std::string_view ShownPathOfLine(std::string_view line) {
  const size_t bytesEnd = line.find(kBytesIn);
  if (bytesEnd == std::string_view::npos) return {};
  const size_t dash = line.find(kFilesDash, bytesEnd + kBytesIn.size());
  if (dash == std::string_view::npos) return {};
  return line.substr(dash + kFilesDash.size());
}

std::string ShownPath(std::string_view path) { return Escaped(path, TEscapeForm::Line); }

TSizingReport ReportOfResults(const TStringList& results, TPathForm form, int64_t totalBytes,
                              int64_t totalFiles) {
  TSizingReport report;
  report.pathForm = form;
  // Taken from the caller and not summed from the lines.
  report.totalBytes = totalBytes;
  report.totalFiles = totalFiles;
  report.lines.reserve(static_cast<size_t>(results.Count()));
  for (int i = 0; i < results.Count(); ++i) {
    const auto* entry = dynamic_cast<const TResultEntry*>(results.Objects(i));
    // Entries without a TResultEntry are left out, so the report may hold fewer lines than the
    // list; the reserve above is only an upper bound.
    if (entry == nullptr) continue;
    TReportLine line;
    line.bytes = entry->bytes;
    line.files = entry->files;
    line.kind = entry->kind;
    // The shown path is cut from the displayed line, so it matches what TextReader would read back
    // from that text. It is copied because the view refers to the line's own characters.
    line.path = form == TPathForm::Raw ? entry->path : std::string(ShownPathOfLine(results.StringAt(i)));
    report.lines.push_back(std::move(line));
  }
  return report;
}

}  // namespace foldwise
