#include "ResultLine.h"

#include "ThousandSeparator.h"

namespace foldwise {

std::string FormatCount(int64_t value, int width) {
  // Digits of the magnitude, computed unsigned so that INT64_MIN works.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);

  const char separator = ThousandSeparator();
  std::string text;
  text.reserve(32);
  if (value < 0) text += '-';
  for (int i = count - 1; i >= 0; --i) {
    text += digits[i];
    if (i > 0 && i % 3 == 0) text += separator;
  }
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
  return text;
}

namespace {

// Appends `text` to `out` as Escaped gives it.
void AppendEscaped(std::string& out, std::string_view text, TEscapeForm form) {
  static const char kHex[] = "0123456789abcdef";
  const bool message = form == TEscapeForm::Message;
  for (const char c : text) {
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
    } else {
      out += c;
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
  std::string line = FormatCount(bytes, kBytesWidth);
  line += kBytesIn;
  line += FormatCount(files, kFilesWidth);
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
