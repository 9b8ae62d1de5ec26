/*
 * Formats counts and paths into the lines of a report and reads counts back. AppendCount and
 * AppendEscaped append to the caller's string, so DirectoryLine builds a whole line in one buffer;
 * FormatCount and Escaped wrap them for single values. The overloads without a separator fetch it
 * from ThousandSeparator() and pass it on. ParseCount reads the grouped form or plain digits, and
 * a caller that keeps one `separator` across counts holds them all to the first one met.
 */
#include "ResultLine.h"

#include "ThousandSeparator.h"

namespace foldwise {

namespace {

// Appends the count as FormatCount gives it.
void AppendCount(std::string& out, int64_t value, int width, char separator) {
  // Digits of the magnitude, computed unsigned so that INT64_MIN works.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Twenty digits hold any uint64_t. They are stored last digit first, and the loop runs once even
  // for 0.
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);

  // For -1234567 this is 1 + 7 + 2 = 10, so a width of 13 adds three spaces.
  const int length = (value < 0 ? 1 : 0) + count + (count - 1) / 3;
  if (length < width) out.append(static_cast<size_t>(width - length), ' ');
  if (value < 0) out += '-';
  for (int i = count - 1; i >= 0; --i) {
    out += digits[i];
    if (i > 0 && i % 3 == 0) out += separator;
  }
}

}  // namespace

std::string FormatCount(int64_t value, int width) { return FormatCount(value, width, ThousandSeparator()); }

std::string FormatCount(int64_t value, int width, char separator) {
  std::string text;
  text.reserve(32);
  AppendCount(text, value, width, separator);
  return text;
}

TCountFault ParseCount(std::string_view text, bool grouped, char& separator, int64_t& value) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto addDigit = [&value](char c) {
    const int digit = c - '0';
    // Tested before multiplying, as signed overflow is undefined: after 922337203685477580 a 7
    // still fits and gives INT64_MAX, an 8 does not.
    if (value > (INT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    return true;
  };
  // Built up in place, so after a fault it holds only the digits read so far.
  value = 0;
  if (!grouped) {
    if (text.empty()) return TCountFault::NotACount;
    for (const char c : text) {
      if (!isDigit(c)) return TCountFault::NotACount;
      if (!addDigit(c)) return TCountFault::TooLarge;
    }
    return TCountFault::None;
  }
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return TCountFault::NotACount;
  text.remove_prefix(start);
  if (text[0] == '-') return TCountFault::Negative;
  size_t i = 0;
  for (; i < text.size() && isDigit(text[i]); ++i)
    if (!addDigit(text[i])) return TCountFault::TooLarge;
  // Takes 0 but not 01 or 0,123, and not 1234, whose first group is too long.
  if (i == 0 || i > 3 || (text[0] == '0' && text.size() > 1)) return TCountFault::NotACount;
  while (i < text.size()) {
    const char c = text[i];
    // Unsigned, so that a separator byte of 0x80 or more is not taken for a control character.
    if (isDigit(c) || c == '-' || static_cast<unsigned char>(c) < 0x20) return TCountFault::NotACount;
    // A separator and three digits must remain, which also keeps text[k] in range: 1,23 stops
    // here.
    if (i + 4 > text.size()) return TCountFault::NotACount;
    for (size_t k = i + 1; k < i + 4; ++k) {
      if (!isDigit(text[k])) return TCountFault::NotACount;
      if (!addDigit(text[k])) return TCountFault::TooLarge;
    }
    // With `separator` still 0, 1,234 sets it to a comma, and a later 1.234 is then refused.
    if (separator == 0) separator = c;
    if (c != separator) return TCountFault::OtherSeparator;
    i += 4;
  }
  return TCountFault::None;
}

namespace {

// Appends `text` to `out` as Escaped gives it. Runs of bytes shown as they
// are (most paths are one run) are appended whole: a result line's path is
// most of its length, and a byte at a time was most of its making.
void AppendEscaped(std::string& out, std::string_view text, TEscapeForm form) {
  static const char kHex[] = "0123456789abcdef";
  const bool message = form == TEscapeForm::Message;
  // Bytes from 0x80 up are plain, so UTF-8 passes unchanged. Tab is plain in neither form; the
  // Line form puts it back as it is below.
  const auto plain = [message](unsigned char byte) { return byte >= 0x20 && byte != 0x7F && !(byte == '\\' && message); };
  size_t i = 0;
  while (i < text.size()) {
    const size_t from = i;
    while (i < text.size() && plain(static_cast<unsigned char>(text[i]))) ++i;
    out.append(text.data() + from, i - from);
    if (i == text.size()) break;
    const char c = text[i++];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' && message) {
      out += "\\\\";
    } else if (c == '\t') {
      out += message ? "\\t" : "\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

}  // namespace

std::string Escaped(std::string_view text, TEscapeForm form) {
  std::string shown;
  shown.reserve(text.size());
  AppendEscaped(shown, text, form);
  return shown;
}

std::string DirectoryLine(int64_t bytes, int64_t files, std::string_view path) {
  return DirectoryLine(bytes, files, path, ThousandSeparator());
}

std::string DirectoryLine(int64_t bytes, int64_t files, std::string_view path, char separator) {
  std::string line;
  // Only a first guess at the size: wider counts or escapes let the string grow.
  line.reserve(kBytesWidth + kBytesIn.size() + kFilesWidth + kFilesDash.size() + path.size() + 8);
  AppendCount(line, bytes, kBytesWidth, separator);
  line += kBytesIn;
  AppendCount(line, files, kFilesWidth, separator);
  line += kFilesDash;
  AppendEscaped(line, path, TEscapeForm::Line);
  return line;
}

std::string SeparatorLine() { return "Total: " + std::string(88, '='); }

std::string SummaryLine(int64_t bytes, int64_t files) {
  std::string line = FormatCount(bytes, kBytesWidth);
  line += kBytesIn;
  line += FormatCount(files, kFilesWidth);
  line += kFilesEnd;
  return line;
}

}  // namespace foldwise
