/*
 * Pins the exact text of counts and result lines, then reads counts back with ParseCount to show
 * that writer and reader agree. FormatCount and the line builders take the thousands separator
 * from shared state unless a call passes its own, so the fixture sets it to a comma before a test
 * starts. The last two tests deal with that separator itself: first how a locale's text is reduced
 * to one byte, then how it is read from LC_ALL, after which the environment is put back and the
 * separator reloaded from it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ResultLine.h"
#include "ThousandSeparator.h"

namespace foldwise {
namespace {

class ResultLineTest : public ::testing::Test {
 protected:
  // Without this the expected texts would depend on test order, because one test here leaves a
  // full stop as the separator and another reloads it from the environment.
  void SetUp() override { SetThousandSeparator(','); }
};

// The width is a minimum, not a limit: -1000 with width 1 still gives the six characters of
// "-1,000".
struct CountCase {
  int64_t value;
  int width;
  const char* text;
};

TEST_F(ResultLineTest, FormatCountWritesExactDigitsGroupedAndRightAligned) {
  const CountCase cases[] = {
      {0, 13, "            0"},
      {-5, 13, "           -5"},
      {999, 9, "      999"},
      {1000, 9, "    1,000"},
      {-1000, 1, "-1,000"},
      {-999999, 9, " -999,999"},
      {1234567, 13, "    1,234,567"},
      // Exact, not rounded to single precision.
      {16777217, 13, "   16,777,217"},
      {123456789, 13, "  123,456,789"},
      {2147483647, 13, "2,147,483,647"},
      // Wider than the width: written whole, never cut.
      {10000000000LL, 13, "10,000,000,000"},
      {12000000000LL, 13, "12,000,000,000"},
      {10000000, 9, "10,000,000"},
      {INT64_MIN, 0, "-9,223,372,036,854,775,808"},
      {INT64_MAX, 0, "9,223,372,036,854,775,807"},
      {42, 10, "        42"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatCount(c.value, c.width), c.text) << c.value;
}

TEST_F(ResultLineTest, DirectoryLineHasFixedColumns) {
  const std::string line = DirectoryLine(1234567, 42, "/Data/");
  EXPECT_EQ(line, "    1,234,567 Bytes in        42 Files  -  /Data/");
  // Bytes take 13 characters, " Bytes in " 10, files 9 and " Files  -  " 11, so the path starts at
  // offset 43 as long as both counts fit their columns.
  EXPECT_EQ(line.find("/Data/"), 43u);  // column 44
  EXPECT_EQ(DirectoryLine(1, 1, "/x/"), "            1 Bytes in         1 Files  -  /x/");
}

TEST_F(ResultLineTest, ControlCharactersAreEscapedInTheLineAndMessageForms) {
  struct Case {
    std::string text, line, message;
  };
  // The case with a NUL byte passes its length, 7, since a string built from the bare literal
  // would end at that byte and lose the last slash.
  const Case cases[] = {
      // Backslash, tab and bytes from 0x80 up stay in a line's path.
      {"/a b\\c\td\xc3\xa9/", "/a b\\c\td\xc3\xa9/", "/a b\\\\c\\td\xc3\xa9/"},
      {"/x\ny\rz/", "/x\\ny\\rz/", "/x\\ny\\rz/"},
      {std::string("/\x01\x1b\x1f\x7f\0/", 7), "/\\x01\\x1b\\x1f\\x7f\\x00/", "/\\x01\\x1b\\x1f\\x7f\\x00/"},
      // Escapes side by side, first and last.
      {"\t\n\\", "\t\\n\\", "\\t\\n\\\\"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Escaped(c.text, TEscapeForm::Line), c.line);
    EXPECT_EQ(Escaped(c.text, TEscapeForm::Message), c.message);
    // DirectoryLine escapes the path itself, so a caller passes it raw and a newline in a name
    // cannot split one entry into two lines.
    EXPECT_EQ(DirectoryLine(5, 1, c.text), "            5 Bytes in         1 Files  -  " + c.line);
  }
}

// The byte count needs 14 characters for a column of 13 and the file count 10 for one of 9, so the
// path moves from offset 43 to 45.
TEST_F(ResultLineTest, WideCountsPushTheRestOfTheLineRight) {
  const std::string line = DirectoryLine(12000000000LL, 10000000, "/big/");
  EXPECT_EQ(line, "12,000,000,000 Bytes in 10,000,000 Files  -  /big/");
}

TEST_F(ResultLineTest, SeparatorAndSummaryLines) {
  const std::string separator = SeparatorLine();
  EXPECT_EQ(separator.size(), 95u);
  EXPECT_EQ(separator, "Total: " + std::string(88, '='));
  EXPECT_EQ(SummaryLine(0, 0), "            0 Bytes in         0 Files");
  // That is 13 + 10 + 9 characters as in a directory line, plus 6 for " Files", with no dash or
  // path after it.
  EXPECT_EQ(SummaryLine(0, 0).size(), 38u);
  EXPECT_EQ(SummaryLine(31400, 8), "       31,400 Bytes in         8 Files");
}

TEST_F(ResultLineTest, SeparatorChangeAppliesToLaterCountsOnly) {
  const std::string before = FormatCount(1234567, 13);
  SetThousandSeparator('.');
  EXPECT_EQ(FormatCount(1234567, 13), "    1.234.567");
  EXPECT_EQ(before, "    1,234,567");
}

// The one reader of counts: what FormatCount writes reads back, and
// nothing else does.
TEST_F(ResultLineTest, ParseCountReadsWhatFormatCountWritesAndNothingElse) {
  for (const int64_t value : {int64_t{0}, int64_t{7}, int64_t{999}, int64_t{1000}, int64_t{1234567}, INT64_MAX}) {
    // The space is the hard case, being both padding and separator: leading ones are padding,
    // those between digits mark groups.
    for (const char separator : {',', '.', ' ', '\''}) {
      char seen = 0;
      int64_t read = -1;
      EXPECT_EQ(ParseCount(FormatCount(value, kBytesWidth, separator), true, seen, read), TCountFault::None);
      EXPECT_EQ(read, value);
      // Below 1000 the text holds no separator, so there is none to report and the variable keeps
      // its 0.
      EXPECT_EQ(seen, value >= 1000 ? separator : 0);
    }
  }
  // Grouped text may be padded but must have its separators in the right places and no leading
  // zeros. Ungrouped text is digits alone, so "007" reads as 7 there, while padding and separators
  // are refused. In both forms one more than INT64_MAX is TooLarge.
  const struct {
    const char* text;
    bool grouped;
    // Goes in and comes out: 0 accepts whichever separator the text uses, while a comma from an
    // earlier count makes "1.234" an OtherSeparator fault.
    char separator;  // before the call
    TCountFault fault;
    int64_t value;
  } cases[] = {
      {"  1,234", true, 0, TCountFault::None, 1234},
      {"1.234", true, ',', TCountFault::OtherSeparator, 0},
      {"1234", true, 0, TCountFault::NotACount, 0},
      {"12,34", true, 0, TCountFault::NotACount, 0},
      {"0,123", true, 0, TCountFault::NotACount, 0},
      {"007", true, 0, TCountFault::NotACount, 0},
      {"-5", true, 0, TCountFault::Negative, 0},
      {"+5", true, 0, TCountFault::NotACount, 0},
      {"1-000", true, 0, TCountFault::NotACount, 0},
      {"1\t000", true, 0, TCountFault::NotACount, 0},
      {"   ", true, 0, TCountFault::NotACount, 0},
      {"9,223,372,036,854,775,808", true, 0, TCountFault::TooLarge, 0},
      {"99,999,999,999,999,999,999", true, 0, TCountFault::TooLarge, 0},
      {"1234", false, 0, TCountFault::None, 1234},
      {"007", false, 0, TCountFault::None, 7},
      {"9223372036854775807", false, 0, TCountFault::None, INT64_MAX},
      {"9223372036854775808", false, 0, TCountFault::TooLarge, 0},
      {"1,000", false, 0, TCountFault::NotACount, 0},
      {" 1", false, 0, TCountFault::NotACount, 0},
      {"", false, 0, TCountFault::NotACount, 0},
  };
  for (const auto& c : cases) {
    char separator = c.separator;
    int64_t value = -1;
    EXPECT_EQ(ParseCount(c.text, c.grouped, separator, value), c.fault) << c.text;
    // The value is compared after a success only; what it holds after a fault is not part of what
    // this test fixes.
    if (c.fault == TCountFault::None) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// No-break spaces become a plain space and U+2019 an apostrophe. Text with no such match, like
// U+066C or the two letters "ab", falls back to a comma, so a separator takes one byte and columns
// keep their width.
TEST(ThousandSeparator, StandInKeepsOneByte) {
  const struct {
    const char* locale;
    char expected;
  } cases[] = {
      {"", ','},        {",", ','},           {".", '.'},          {"'", '\''},
      {"\u00A0", ' '},  {"\u202F", ' '},      {"\u2019", '\''},    {"\xA0", ' '},
      {"\u066C", ','},  {"ab", ','},
  };
  for (const auto& c : cases) EXPECT_EQ(SeparatorStandIn(c.locale), c.expected) << c.locale;
}

// Reads the separator of real locales (Debian's locales-all provides them).
TEST(ThousandSeparator, ReadFromTheEnvironmentsLocale) {
  const struct {
    const char* locale;
    char expected;
  } cases[] = {
      {"C", ','},
      {"en_US.UTF-8", ','},
      {"de_DE.UTF-8", '.'},
      {"fr_FR.UTF-8", ' '},  // U+202F narrow no-break space
      {"de_CH.UTF-8", '\''},  // U+2019
  };
  const char* saved = std::getenv("LC_ALL");
  // Copied before the first setenv, which may invalidate the pointer from getenv. The pointer's
  // null state is still used at the end to tell an unset variable from an empty one.
  const std::string savedValue = saved ? saved : "";
  for (const auto& c : cases) {
    setenv("LC_ALL", c.locale, 1);
    EXPECT_EQ(ReloadThousandSeparator(), c.expected) << c.locale;
    EXPECT_EQ(ThousandSeparator(), c.expected) << c.locale;
  }
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  ReloadThousandSeparator();
  EXPECT_EQ(FormatCount(1234567, 13), "    1.234.567");
  EXPECT_EQ(DirectoryLine(1234567, 1000, "/d/").find("/d/"), 43u);
  // The variable is restored before the reload, so that the separator follows the original
  // environment again and not de_DE.
  if (saved) setenv("LC_ALL", savedValue.c_str(), 1); else unsetenv("LC_ALL");
  ReloadThousandSeparator();
}

}  // namespace
}  // namespace foldwise
