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

std::string DirectoryLine(int64_t bytes, int64_t files, std::string_view path) {
  std::string line = FormatCount(bytes, kBytesWidth);
  line += kBytesIn;
  line += FormatCount(files, kFilesWidth);
  line += kFilesDash;
  line += path;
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
