/*
 * Parses a sizing report, from a descriptor or from memory, into a TSizingReport, and raises
 * EReportError for input that breaks the rules of its form. The bytes pass through one ByteSource;
 * Read peeks at its first buffered bytes to choose between the JSON, tab-separated and text
 * readers, and the chosen reader then takes the same bytes from the start. Each reader fills the
 * report while it reads and checks completeness at the end, so a report is usable only once its
 * reader has returned without throwing. The functions at the end work on lines and results already
 * in memory, and build the same structure without parsing a whole report.
 */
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

// Compares characters directly: std::isdigit depends on the locale and is undefined for a negative
// char.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// At most 40 bytes of `text` in quotes, escaped as in messages.
std::string Quoted(std::string_view text) {
  // Counts bytes of the input before escaping, so the quoted result can be longer: a text of 41
  // bytes shows its first 40, escaped, and then the dots.
  constexpr size_t kShown = 40;
  return "\"" + Escaped(text.substr(0, kShown), TEscapeForm::Message) + (text.size() > kShown ? "...\"" : "\"");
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
    // Refills only when everything has been taken, so repeated calls without a take in between
    // return the same bytes. That lets the form be detected without consuming input.
    if (pos_ == view_.size()) Fill();
    return view_.substr(pos_);
  }
  // The same, taken: valid until the next call.
  std::string_view TakeBuffered() {
    const std::string_view rest = Buffered();
    // Marks the block as taken but leaves the buffer alone; the returned view holds until the next
    // Fill overwrites it.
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
      // Memory is handed over once, as a single block of any size; the second request is the end.
      if (memory_done_) return false;
      memory_done_ = true;
      view_ = memory_;
      pos_ = 0;
      return !view_.empty();
    }
    buffer_.resize(kBlockSize);
    for (;;) {
      const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
      // A signal can interrupt read before any byte arrives; that is not a failure, so the read is
      // repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EReportError("cannot read " + name_ + ": " + std::strerror(errno));
      view_ = std::string_view(buffer_.data(), static_cast<size_t>(n));
      pos_ = 0;
      return n > 0;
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

// Raises "NAME is not a sizing report: line N: why".
[[noreturn]] void NotAReport(const std::string& name, size_t line, const std::string& why) {
  throw EReportError(name + " is not a sizing report: line " + std::to_string(line) + ": " + why);
}

std::string TooLong() { return "longer than " + FormatCount(static_cast<int64_t>(kMaxReportLine), 0) + " bytes"; }

// The next line of a line-based report into `line`, without its CR LF or
// LF, counted in `number`; false at the end. A line that cannot be read
// whole is refused.
bool NextLine(ByteSource& source, std::string& line, bool& terminated, size_t& number) {
  const ByteSource::LineRead read = source.ReadLine(line, terminated);
  if (read == ByteSource::LineRead::End) return false;
  // Counted before the refusals below, so that they name the offending line. At the end it is left
  // alone and still holds the number of the last line.
  ++number;
  if (read == ByteSource::LineRead::TooLong) NotAReport(source.Name(), number, TooLong());
  if (read == ByteSource::LineRead::Nul) NotAReport(source.Name(), number, "it holds a NUL byte (a binary file?)");
  // Removes one CR at most, and after the length check, so the CR counts towards kMaxReportLine.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string TooLarge(std::string_view text) {
  return "the count " + Quoted(text) + " is larger than the largest count (" +
         FormatCount(std::numeric_limits<int64_t>::max(), 0) + ")";
}

// Adds the digit `c` to `value`; false when the result passes the largest
// count.
bool AddDigit(int64_t& value, char c) {
  const int digit = c - '0';
  // Tests before multiplying, since signed overflow is undefined. The maximum ends in 807: with
  // 922337203685477580 so far, a 7 is accepted and gives exactly the maximum, while for an 8 the
  // bound drops to 922337203685477579 and the digit is refused. On refusal `value` is unchanged.
  if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
  value = value * 10 + digit;
  return true;
}

// ---- The results text -------------------------------------------------

class TextReader {
 public:
  TextReader(ByteSource& source, TSizingReport& report) : source_(source), report_(report) {}

  void Read() {
    std::string line;
    bool terminated = false;
    size_t number = 0;
    while (NextLine(source_, line, terminated, number)) {
      try {
        Take(line);
      } catch (const LineError& e) {
        // A line that fails and also lacks its line break was probably cut off, so the message
        // gives that first and the parsing error after it.
        if (!terminated) Fail(number, "the report is cut short (its last line has no line break): " + e.why);
        Fail(number, e.why);
      }
      if (!terminated) break;
    }
    // Must come before the tests of `terminated`, which is still false when no line was read and
    // would make an empty file look cut short.
    if (number == 0) Fail(1, "the file is empty");
    // A valid summary line completes the report even without a line break after it.
    if (state_ == State::Done) return;
    if (!terminated) {
      Fail(number, std::string("the report is cut short (its last line has no line break) before its ") +
                       (state_ == State::Lines ? "separator and summary lines" : "summary line"));
    }
    // Names the line after the last one, where the missing line should have stood.
    Fail(number + 1, state_ == State::Lines ? "the report ends without its separator and summary lines"
                                             : "the report ends without its summary line");
  }

 private:
  enum class State : uint8_t { Lines, Summary, Done };
  struct LineError {
    std::string why;
  };

  [[noreturn]] void Fail(size_t line, const std::string& why) const { NotAReport(source_.Name(), line, why); }

  void Take(std::string_view line) {
    if (state_ == State::Done) {
      if (!line.empty()) throw LineError{"text after the summary line: " + Quoted(line)};
      return;
    }
    if (line == separator_line_) {
      if (state_ != State::Lines) throw LineError{"a second separator line"};
      state_ = State::Summary;
      return;
    }
    // The first occurrence counts, and the next marker is searched for only behind it. Both
    // therefore match ahead of the path, and a path that contains the same words does not shift
    // the fields.
    const size_t bytesEnd = line.find(kBytesIn);
    if (bytesEnd == std::string_view::npos) throw LineError{"not a result line: " + Quoted(line)};
    const size_t filesStart = bytesEnd + kBytesIn.size();
    const size_t dash = line.find(kFilesDash, filesStart);
    if (dash != std::string_view::npos) {
      if (state_ != State::Lines) throw LineError{"a directory line after the separator line"};
      TReportLine entry;
      entry.bytes = Count(line.substr(0, bytesEnd));
      entry.files = Count(line.substr(filesStart, dash - filesStart));
      const std::string_view path = line.substr(dash + kFilesDash.size());
      // Besides checking the form, this catches a directory line whose path was cut off. The empty
      // test comes first because back() needs at least one character.
      if (path.empty() || path.back() != '/') throw LineError{"the path " + Quoted(path) + " does not end in /"};
      entry.path = path;
      report_.lines.push_back(std::move(entry));
      return;
    }
    // The size test keeps the ending from overlapping the first marker; without it the length
    // computed for the file count below could wrap around.
    if (line.size() >= filesStart + kFilesEnd.size() && line.ends_with(kFilesEnd)) {
      if (state_ != State::Summary) throw LineError{"a summary line before the separator line"};
      report_.totalBytes = Count(line.substr(0, bytesEnd));
      report_.totalFiles = Count(line.substr(filesStart, line.size() - kFilesEnd.size() - filesStart));
      state_ = State::Done;
      return;
    }
    throw LineError{"not a result line: " + Quoted(line)};
  }

  // A count as FormatCount writes it: spaces, then one to three digits and
  // groups of three after the report's separator.
  int64_t Count(std::string_view field) {
    const size_t start = field.find_first_not_of(' ');
    if (start == std::string_view::npos) throw LineError{"a count is missing"};
    const std::string_view text = field.substr(start);
    if (text[0] == '-') throw LineError{"the count " + Quoted(text) + " is negative"};
    const auto notCount = [&] { return LineError{Quoted(text) + " is not a count"}; };
    int64_t value = 0;
    size_t i = 0;
    // Reads the whole leading run of digits before its length is judged, so an ungrouped 1234
    // stops at i = 4 and is refused below.
    for (; i < text.size() && IsDigit(text[i]); ++i)
      if (!AddDigit(value, text[i])) throw LineError{TooLarge(text)};
    if (i == 0 || i > 3) throw notCount();
    while (i < text.size()) {
      const char separator = text[i];
      // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
      // count as control characters. Ruling out control characters also keeps 0 free to mean that
      // no separator has been seen.
      if (IsDigit(separator) || separator == '-' || static_cast<unsigned char>(separator) < 0x20) throw notCount();
      // The first grouped count of the report fixes the separator, and every later count, those of
      // the summary line included, must use the same one. In 1,234 the comma is found at i = 1,
      // three digits follow and i ends at 5.
      if (separator_ == 0) {
        separator_ = separator;
      } else if (separator != separator_) {
        throw LineError{"the count " + Quoted(text) + " is grouped with '" + std::string(1, separator) +
                        "' where the lines before use '" + std::string(1, separator_) + "'"};
      }
      // The separator and three digits must still fit: 1,23 has i = 1 and size 4, and 5 is more
      // than 4, so it is refused.
      if (i + 4 > text.size()) throw notCount();
      for (size_t k = i + 1; k < i + 4; ++k) {
        if (!IsDigit(text[k])) throw notCount();
        if (!AddDigit(value, text[k])) throw LineError{TooLarge(text)};
      }
      i += 4;
    }
    return value;
  }

  ByteSource& source_;
  TSizingReport& report_;
  State state_ = State::Lines;
  char separator_ = 0;  // none seen yet
  const std::string separator_line_ = SeparatorLine();
};

// ---- The tab-separated form -------------------------------------------

class TsvReader {
 public:
  TsvReader(ByteSource& source, TSizingReport& report) : source_(source), report_(report) {}

  void Read() {
    std::string line;
    bool terminated = false;
    size_t number = 0;
    bool done = false;
    while (NextLine(source_, line, terminated, number)) {
      const std::string cut = terminated ? "" : "the report is cut short (its last line has no line break): ";
      if (number == 1) {
        // Read chose this form because the input starts with the header text; here the whole line
        // must equal it, so a header with a further column is refused.
        if (line != kTsvHeader) NotAReport(source_.Name(), 1, cut + "not the header " + Quoted(kTsvHeader));
      } else if (done) {
        if (!line.empty()) NotAReport(source_.Name(), number, "text after the total line: " + Quoted(line));
      } else {
        std::string why;
        if (!Take(line, done, why)) NotAReport(source_.Name(), number, cut + why);
      }
      if (!terminated) break;
    }
    // Tested first, so a total line without a line break still completes the report.
    if (done) return;
    if (!terminated) {
      NotAReport(source_.Name(), number,
                 "the report is cut short (its last line has no line break) before its total line");
    }
    NotAReport(source_.Name(), number + 1, "the report ends without its total line");
  }

 private:
  static bool RawCount(std::string_view text, int64_t& value, std::string& why) {
    value = 0;
    // all_of holds for an empty range, so the empty field needs its own test. Signs and grouping
    // are refused here, unlike in the text form, which allows grouping.
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) {
      why = Quoted(text) + " is not a count";
      return false;
    }
    for (const char c : text) {
      if (!AddDigit(value, c)) {
        why = TooLarge(text);
        return false;
      }
    }
    return true;
  }

  static bool Unescape(std::string_view text, std::string& path, std::string& why) {
    path.clear();
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\') {
        path += text[i];
        continue;
      }
      // A backslash at the end of the field gives NUL, which falls into the default case. It
      // cannot be confused with a real NUL, since NextLine refuses lines that hold one.
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      switch (next) {
        case 't': path += '\t'; break;
        case 'n': path += '\n'; break;
        case 'r': path += '\r'; break;
        case '\\': path += '\\'; break;
        default:
          why = "the path " + Quoted(text) + " holds a \\ that is not \\t, \\n, \\r or \\\\";
          return false;
      }
      // Steps over the character after the backslash, so pairs are read from the left: two
      // backslashes followed by a t give one backslash and a t, not a tab.
      ++i;
    }
    return true;
  }

  bool Take(std::string_view line, bool& done, std::string& why) {
    std::string_view fields[4];
    size_t start = 0;
    for (int f = 0; f < 3; ++f) {
      const size_t tab = line.find('\t', start);
      if (tab == std::string_view::npos) {
        why = "not four fields separated by tabs: " + Quoted(line);
        return false;
      }
      fields[f] = line.substr(start, tab - start);
      start = tab + 1;
    }
    fields[3] = line.substr(start);
    // Tabs inside a path are written as escapes, so a raw tab here can only separate a further
    // field. Splitting therefore has to come before Unescape.
    if (fields[3].find('\t') != std::string_view::npos) {
      why = "more than four fields: " + Quoted(line);
      return false;
    }
    TReportLine entry;
    if (!RawCount(fields[0], entry.bytes, why) || !RawCount(fields[1], entry.files, why)) return false;
    // A total line still needs its third tab, with nothing behind it; without that tab it is
    // refused above as not having four fields.
    if (fields[2] == "total") {
      if (!fields[3].empty()) {
        why = "a total line with a path";
        return false;
      }
      report_.totalBytes = entry.bytes;
      report_.totalFiles = entry.files;
      done = true;
      return true;
    }
    if (fields[2] == "files") {
      entry.kind = TLineKind::OwnFiles;
    } else if (fields[2] == "tree") {
      entry.kind = TLineKind::Subtree;
    } else {
      why = "the kind " + Quoted(fields[2]) + " is none of files, tree, total";
      return false;
    }
    if (!Unescape(fields[3], entry.path, why)) return false;
    if (entry.path.empty()) {
      why = "a line without a path";
      return false;
    }
    report_.lines.push_back(std::move(entry));
    return true;
  }

  ByteSource& source_;
  TSizingReport& report_;
};

// ---- The JSON form ----------------------------------------------------

// The bytes of a JSON report for the parser, block by block. Each block is
// scanned once as it comes in: the input ends early where a string, number
// or literal grows past kMaxReportLine, and the lines are counted for the
// messages.
class JsonInput : public std::streambuf {
  // Break stands for the bytes that end a number or literal: brackets, comma, colon and white
  // space. Inside a string they have no such effect.
  enum class ByteClass : uint8_t { Other, Quote, Backslash, Break };
  static constexpr auto kClass = [] {
    std::array<ByteClass, 256> table{};
    for (const char c : std::string_view("{}[],: \t\r\n")) table[static_cast<unsigned char>(c)] = ByteClass::Break;
    table['"'] = ByteClass::Quote;
    table['\\'] = ByteClass::Backslash;
    return table;
  }();

 public:
  explicit JsonInput(ByteSource& source) : source_(source) {}

  // Peeking may load the next block, but it takes no byte from the parser.
  bool AtEnd() { return sgetc() == traits_type::eof(); }
  bool TooLong() const { return too_long_; }
  // The line the parser has reached.
  size_t Line() const { return lines_before_ + static_cast<size_t>(std::count(eback(), gptr(), '\n')) + 1; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (too_long_) return traits_type::eof();
    // Has to come before TakeBuffered, which may overwrite the buffer that the old pointers refer
    // to; the line feeds of the finished block would then be lost from the count.
    lines_before_ += static_cast<size_t>(std::count(eback(), egptr(), '\n'));
    const std::string_view block = source_.TakeBuffered();
    char* start = const_cast<char*>(block.data());  // only ever read
    char* end = start + block.size();
    for (char* p = start; p != end; ++p) {
      const ByteClass c = kClass[static_cast<unsigned char>(*p)];
      // The scan state lives in members, so a string or an escape split between two blocks carries
      // on correctly in the next.
      if (in_string_) {
        if (escaped_) {
          escaped_ = false;
        } else if (c == ByteClass::Backslash) {
          escaped_ = true;
        } else if (c == ByteClass::Quote) {
          in_string_ = false;
        }
      } else if (c != ByteClass::Other) {
        in_string_ = c == ByteClass::Quote;
        run_length_ = 0;
        continue;
      }
      if (++run_length_ > kMaxReportLine) {
        too_long_ = true;
        // The bytes before this one are still delivered; the next underflow then reports the end,
        // which stops the parser before it can collect a value of unlimited length.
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
  bool too_long_ = false;
};

// Builds the report from the parser's events: the values outside "lines"
// as a small document, each element of "lines" straight into a
// TReportLine, so that memory holds the parsed lines and not their JSON.
class JsonReader : public nlohmann::json_sax<json> {
 public:
  JsonReader(JsonInput& input, TSizingReport& report, const std::string& name)
      : input_(input), report_(report), name_(name) {}

  bool null() override { return Scalar(json(nullptr)); }
  bool boolean(bool value) override { return Scalar(json(value)); }
  // The parser sends only integers with a minus sign here; the others arrive in number_unsigned,
  // or in number_float when they do not fit 64 bits. A negative or oversized count in a line thus
  // ends up in Scalar and is refused.
  bool number_integer(number_integer_t value) override { return Scalar(json(value)); }
  bool number_unsigned(number_unsigned_t value) override {
    // Must precede the InLine test, which stays true while a value nested in a line is being
    // passed over.
    if (skip_depth_ > 0) return true;
    if (InLine()) return LineCount(value);
    return Insert(json(value));
  }
  bool number_float(number_float_t value, const string_t&) override { return Scalar(json(value)); }
  bool string(string_t& value) override {
    if (skip_depth_ > 0) return true;
    if (InLine()) return LineText(std::move(value));
    return Insert(json(std::move(value)));
  }
  bool binary(binary_t& value) override { return Scalar(json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return Open(json::object()); }
  bool key(string_t& value) override {
    key_ = value;  // a copy: the parser reuses its buffer
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    if (!why_.empty()) return false;  // a reason of this reader's own stopped the parse
    // To the parser an overlong value looks like the end of the input, so this test comes before
    // the one for a report cut short.
    if (input_.TooLong()) {
      why_ = "a value " + TooLong();
    } else {
      // The library's text after its own position ("parse error at line L,
      // column C: ").
      std::string text = error.what();
      const size_t column = text.find("column ");
      const size_t colon = column == std::string::npos ? std::string::npos : text.find(": ", column);
      if (colon != std::string::npos) text.erase(0, colon + 2);
      why_ = input_.AtEnd() ? "the report is cut short: " + text : "not valid JSON: " + text;
    }
    return false;
  }

  // After the parse: the report's totals and settings, or the reason.
  void Finish(bool parsed) {
    if (!parsed) NotAReport(name_, input_.Line(), why_);
    // After a successful parse this is the line where the input ends, which is the best position
    // to give for a member that is missing.
    const size_t last = input_.Line();
    if (!lines_seen_) NotAReport(name_, last, "no \"lines\" array");
    const auto totals = root_.find("totals");
    if (totals == root_.end() || !totals->is_object()) NotAReport(name_, last, "no \"totals\" object");
    std::string why;
    if (!CountOf(*totals, "bytes", report_.totalBytes, why) || !CountOf(*totals, "files", report_.totalFiles, why))
      NotAReport(name_, last, "the totals: " + why);
    // FromHex may leave part of its result behind when it fails, so it decodes into a local. If
    // directory_hex is absent, not a string or not hexadecimal, the plain directory member is
    // used.
    std::string directory;
    if (const auto it = root_.find("directory_hex"); it != root_.end() && it->is_string() &&
        FromHex(it->get<std::string>(), directory)) {
      report_.directory = directory;
    } else if (const auto it = root_.find("directory"); it != root_.end() && it->is_string()) {
      report_.directory = it->get<std::string>();
    }
    if (const auto it = root_.find("options"); it != root_.end() && it->is_object()) {
      report_.knowsOptions = true;
      // Values are kept as JSON text, so a string option retains its quotes. The library holds
      // object members sorted, so options come in key order, not in file order.
      for (const auto& [key, value] : it->items()) report_.options.emplace_back(key, value.dump());
    }
    if (const auto it = root_.find("complete"); it != root_.end() && it->is_boolean())
      report_.complete = it->get<bool>();
  }

 private:
  // What a line has given so far.
  enum Seen : unsigned { kBytes = 1, kFiles = 2, kPath = 4, kHex = 8 };

  bool Fail(const std::string& why) {
    why_ = why;
    return false;
  }

  // Directly inside an element of "lines".
  bool InLine() const { return !stack_.empty() && stack_.back() == &line_marker_; }

  bool Scalar(json value) {
    if (skip_depth_ > 0) return true;
    if (InLine()) {
      // Nulls, booleans, negative integers and floats arrive here, so even 5.0 is refused as a
      // count.
      if (key_ == "bytes" || key_ == "files") return Fail(NotACount(key_));
      if (key_ == "path" || key_ == "path_hex" || key_ == "kind") return Fail("\"" + key_ + "\" is not a string");
      return true;  // another member, of no concern here
    }
    return Insert(std::move(value));
  }

  static std::string NotACount(const std::string& key) {
    return "a line of \"lines\": \"" + key + "\" is not a count from 0 to " + FormatCount(INT64_MAX, 0);
  }

  bool LineCount(number_unsigned_t value) {
    if (key_ != "bytes" && key_ != "files") return key_ == "path" || key_ == "path_hex" || key_ == "kind"
                                                       ? Fail("a line of \"lines\": \"" + key_ + "\" is not a string")
                                                       : true;
    // The parser's unsigned range is twice as wide as int64_t: 9223372036854775808 parses but is
    // refused here, before the cast.
    if (value > static_cast<number_unsigned_t>(INT64_MAX)) return Fail(NotACount(key_));
    if (key_ == "bytes") {
      line_.bytes = static_cast<int64_t>(value);
      seen_ |= kBytes;
    } else {
      line_.files = static_cast<int64_t>(value);
      seen_ |= kFiles;
    }
    return true;
  }

  bool LineText(string_t value) {
    if (key_ == "path") {
      line_.path = std::move(value);
      seen_ |= kPath;
    } else if (key_ == "path_hex") {
      // Decoded to one side and not into line_.path, because "path" may come before or after it;
      // Close decides between them.
      if (!FromHex(value, hex_path_)) return Fail("a line of \"lines\": \"path_hex\" is not hexadecimal digits");
      seen_ |= kHex;
    } else if (key_ == "kind") {
      if (value == "files") {
        line_.kind = TLineKind::OwnFiles;
      } else if (value == "tree") {
        line_.kind = TLineKind::Subtree;
      } else {
        return Fail("a line of \"lines\": \"kind\" is neither \"files\" nor \"tree\"");
      }
    } else if (key_ == "bytes" || key_ == "files") {
      return Fail(NotACount(key_));
    }
    return true;
  }

  // Places `value` where the parser is: the root, the next element of the
  // innermost array, or the innermost object's member named by the last
  // key. False (with the reason) where it does not belong.
  json* Place(json value) {
    if (stack_.empty()) {
      if (!value.is_object()) {
        Fail("not a JSON object");
        return nullptr;
      }
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      // push_back may move the array's elements, but none of them is open at that moment, and
      // nothing is added to the array while its newest element is. The pointers in stack_
      // therefore stay valid.
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool Insert(json value) {
    // lines_ is null until the array has been opened, and the stack holds no null, so this cannot
    // match too early.
    if (!stack_.empty() && stack_.back() == lines_) return Fail("\"lines\" holds something other than objects");
    return Place(std::move(value)) != nullptr;
  }

  bool Open(json value) {
    if (skip_depth_ > 0 || InLine()) {
      // A value inside a line's member: passed over.
      if (++skip_depth_ > kMaxJsonDepth) return Fail("nested more than " + std::to_string(kMaxJsonDepth) + " deep");
      return true;
    }
    // The root counts as one level, so 32 values may be open at once and the next one is refused.
    if (stack_.size() >= kMaxJsonDepth) return Fail("nested more than " + std::to_string(kMaxJsonDepth) + " deep");
    if (!stack_.empty() && stack_.back() == lines_) {
      if (!value.is_object()) return Fail("\"lines\" holds something other than objects");
      line_ = TReportLine();
      seen_ = 0;
      // The element is not placed in the document: its members go into line_, and Close moves that
      // to the report. The array in root_ stays empty however many lines there are.
      stack_.push_back(&line_marker_);
      return true;
    }
    // Worked out before the push below changes the stack size. With one open value the parent is
    // the root, so a "lines" member deeper down is treated as ordinary data.
    const bool lines = stack_.size() == 1 && key_ == "lines";
    json* placed = Place(std::move(value));
    if (placed == nullptr) return false;
    if (lines) {
      if (!placed->is_array()) return Fail("\"lines\" is not an array");
      lines_ = placed;
      lines_seen_ = true;
    }
    stack_.push_back(placed);
    return true;
  }

  bool Close() {
    // Matches the increment in Open, so only the end of a value that was pushed reaches the pop
    // below.
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    // Has to be asked before the pop, which removes the marker.
    const bool line = InLine();
    stack_.pop_back();
    if (!line) return true;
    if ((seen_ & kBytes) == 0) return Fail("a line of \"lines\": no \"bytes\"");
    if ((seen_ & kFiles) == 0) return Fail("a line of \"lines\": no \"files\"");
    // The hexadecimal path wins over the plain one wherever it stands in the line. Moving it out
    // is harmless, since FromHex clears its target before the next use.
    if ((seen_ & kHex) != 0) {
      line_.path = std::move(hex_path_);
    } else if ((seen_ & kPath) == 0) {
      return Fail("a line of \"lines\": no \"path\"");
    }
    if (line_.path.empty()) return Fail("a line of \"lines\": an empty \"path\"");
    report_.lines.push_back(std::move(line_));
    return true;
  }

  static bool CountOf(const json& object, const char* key, int64_t& value, std::string& why) {
    const auto it = object.find(key);
    if (it == object.end()) {
      why = std::string("no \"") + key + "\"";
      return false;
    }
    // The type is tested before the value is read. Negative numbers and floats fail
    // is_number_unsigned, so the cast below always fits.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      why = std::string("\"") + key + "\" is not a count from 0 to " + FormatCount(INT64_MAX, 0);
      return false;
    }
    value = it->get<int64_t>();
    return true;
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
  // A reference to the name held by the ByteSource, which must outlive this reader.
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
  std::string why_;
};

TSizingReport Read(ByteSource& source) {
  TSizingReport report;
  report.pathForm = TPathForm::Raw;
  // A byte-order mark that an editor may have put in front is passed over.
  if (source.Buffered().starts_with("\xEF\xBB\xBF")) source.Skip(3);
  // Fetched again because Skip moved the position; if the mark was all that had been buffered,
  // this also reads the next block.
  const std::string_view start = source.Buffered();
  const size_t first = start.find_first_not_of(" \t\r\n");
  // An array is no valid report either, but sending it to the JSON reader gives a message about
  // JSON instead of one about a malformed result line.
  if (first != std::string_view::npos && (start[first] == '{' || start[first] == '[')) {
    report.format = TReportFormat::Json;
    JsonInput input(source);
    std::istream in(&input);
    JsonReader reader(input, report, source.Name());
    const bool parsed = json::sax_parse(in, &reader);
    reader.Finish(parsed);
  } else if (start.starts_with(kTsvHeader)) {
    report.format = TReportFormat::Tsv;
    TsvReader(source, report).Read();
  } else {
    report.format = TReportFormat::Text;
    // The text form holds paths as they are displayed, and they are stored without undoing that,
    // so they must not be taken for raw paths. Empty input comes this way too, and TextReader
    // refuses it.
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
