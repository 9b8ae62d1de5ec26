// The tables of counted files (the largest files, bytes per type) and the
// ages of the age filter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "FileAge.h"
#include "FileTables.h"

namespace foldwise {
namespace {

// Checks the per-type and largest-file tables and the age parser against worked answers. The type
// tests go from single names to whole rows of a tally, and the largest-files test compares a
// bounded list with the head of a plain sort. The age tests share a fixture that sets the
// process-wide TZ before each test and puts it back after, so dates without a zone have one known
// answer.
struct TypeCase {
  const char* name;
  const char* type;
};

// A dot that opens the name starts no type: ".bashrc" has none, but "..b" gives "b" because its
// last dot is the second one.
TEST(FileTypeTest, TheLastDotsPartLowercasedOrNone) {
  const TypeCase cases[] = {
      {"a.txt", "txt"},           {"archive.tar.gz", "gz"}, {"PHOTO.JPG", "jpg"},  {"Mixed.TxT", "txt"},
      {"README", ""},             {".bashrc", ""},          {"a.", ""},            {"..b", "b"},
      {".config.JSON", "json"},   {"x.y.", ""},             {"\xff.D\xc3\x89Z", "d\xc3\x89z"},  // only ASCII lowercased
      {"n\xfe.\xff", "\xff"},
  };
  for (const TypeCase& c : cases) {
    std::string buffer;
    EXPECT_EQ(FileTypeOf(c.name, buffer), c.type) << c.name;
  }
}

TEST(TypeTallyTest, RowsAddUpToEveryCountLargestFirstTiesByLabel) {
  TTypeTally tally;
  const auto add = [&](const char* name, int64_t bytes) {
    TCountedFile file;
    file.directory = "/d/";
    file.name = name;
    file.bytes = bytes;
    tally.Add(file);
  };
  add("a.TXT", 10);
  add("b.txt", 5);
  add("c.doc", 15);
  add("README", 7);
  add(".bashrc", 8);
  add("z.b", 15);
  add("a.txt", 10);  // counted again by a second specification: counts again
  // txt gathers 10 + 5 + 10 bytes whatever the case, and the two names without a type share the
  // empty label with 7 + 8. Three rows tie at 15 and follow by label.
  const std::vector<TTypeRow> rows = tally.Rows();
  EXPECT_EQ(rows, (std::vector<TTypeRow>{{"txt", 25, 3}, {"", 15, 2}, {"b", 15, 1}, {"doc", 15, 1}}));
}

// Largest files, against a sort of everything: random sizes with many
// ties, paths whose byte order differs from their directories' order, and
// every count from 1 to past the number of files.
TEST(LargestFilesTest, TheBoundedHeapGivesTheHeadOfTheFullOrder) {
  std::mt19937 rng(7);
  // "/a/" sorts before "/a/b/", yet "/a/x" sorts after "/a/b/x", so ordering ties by directory and
  // then name would fail.
  const std::vector<std::string> dirs = {"/a/", "/a/b/", "/ab/", "/B/", "/a b/", "/\xff/"};
  const std::vector<std::string> names = {"x", "X", "x.txt", "b", "a", "\xc3\xa9", "y y"};
  struct Count {
    std::string dir, name;
    int64_t bytes;
    bool first;
  };
  std::vector<Count> counts;
  for (const auto& d : dirs)
    for (const auto& n : names) counts.push_back({d, n, static_cast<int64_t>(rng() % 4) * 100, true});
  // Second counts of some files, which must not list them twice.
  for (size_t i = 0; i < counts.size(); i += 5) counts.push_back({counts[i].dir, counts[i].name, counts[i].bytes, false});
  // After the shuffle a second count can come before the first of the same file, so only the flag
  // tells them apart.
  std::shuffle(counts.begin(), counts.end(), rng);

  std::vector<TListedFile> all;
  for (const Count& c : counts)
    if (c.first) all.push_back({c.bytes, 0, c.dir + c.name});
  // Paths are unique here, so size and then path leave no ties and one possible result.
  std::sort(all.begin(), all.end(), [](const TListedFile& a, const TListedFile& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
  });
  for (size_t n = 1; n <= all.size() + 3; ++n) {
    TLargestFiles largest(n);
    for (const Count& c : counts) {
      TCountedFile file;
      file.directory = c.dir;
      file.name = c.name;
      file.bytes = c.bytes;
      file.first = c.first;
      largest.Add(file);
    }
    // There are 42 files and n runs to 45, so the min keeps the range inside the list.
    const std::vector<TListedFile> want(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())));
    ASSERT_EQ(largest.Sorted(), want) << "n " << n;
  }
}

TEST(LargestFilesTest, TextLinesHaveTheColumnsOfTheResultLines) {
  EXPECT_EQ(LargestFileLine({1234567, 0, "/p/f"}), "    1,234,567 Bytes  -  /p/f");
  EXPECT_EQ(LargestFileLine({12345678901234, 0, "/p/a\nb"}), "12,345,678,901,234 Bytes  -  /p/a\\nb");
}

// A time zone three hours east of UTC, without the zone database.
class AgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    // Copied before setenv, which may invalidate the pointer from getenv; had_ keeps an unset TZ
    // apart from an empty one.
    if (had_) old_ = tz;
    // POSIX counts the offset westward, so minus three puts local time three hours ahead of UTC.
    setenv("TZ", "XYZ-3", 1);
    tzset();
  }
  void TearDown() override {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  bool had_ = false;
  std::string old_;
};

TEST_F(AgeTest, CountsBeforeNowAndDatesInLocalTimeOrUtc) {
  const int64_t now = 1800000000;
  const int64_t day = 86400;
  struct Case {
    const char* text;
    int64_t point;
  };
  // A year is a flat 365 days. A date without Z is local: its midnight falls three hours before
  // the UTC one. The point -1 is a valid result, so only the return value tells failure.
  const Case cases[] = {
      {"30d", now - 30 * day},
      {"12h", now - 12 * 3600},
      {"2w", now - 14 * day},
      {"1y", now - 365 * day},
      {"0d", now},
      {"007d", now - 7 * day},
      {"2026-01-31Z", 1769817600},
      {"2026-01-31T12:00:00Z", 1769817600 + 12 * 3600},
      {"2026-01-31", 1769817600 - 3 * 3600},
      {"2026-01-31T12:00:00", 1769817600 + 9 * 3600},
      {"2024-02-29T23:59:59Z", 1709251199},
      {"1969-12-31T23:59:59Z", -1},
      {"1900-01-01Z", -2208988800},
  };
  for (const Case& c : cases) {
    int64_t point = 0;
    std::string why;
    EXPECT_TRUE(ParseAgePoint(c.text, now, point, why)) << c.text << ": " << why;
    EXPECT_EQ(point, c.point) << c.text;
  }
}

// Units are lowercase and take no sign or space, and dates must exist. Of the last two, one
// overflows 64 bits in its digits alone, the other once its years become seconds.
TEST_F(AgeTest, AnythingElseIsRefusedWithWhy) {
  for (const char* text :
       {"", "30", "d", "30x", "30D", "-3d", "+3d", "3.5d", " 3d", "3d ", "30d2", "2026-1-31", "2026-01-31T12:00",
        "2026-01-31 12:00:00", "2026-01-31T12:00:00+01:00", "2026-01-31ZZ", "2026/01/31", "2026-02-29",
        "2023-02-29Z", "2026-13-01", "2026-00-10", "2026-04-31", "2026-01-00", "2026-01-31T24:00:00",
        "2026-01-31T12:60:00", "2026-01-31T12:00:60", "99999999999999999999d", "99999999999999y"}) {
    int64_t point = 12345;
    std::string why;
    EXPECT_FALSE(ParseAgePoint(text, 1800000000, point, why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

}  // namespace
}  // namespace foldwise
