/*
 * Checks TDirectorySizing through its setters, getters and result list on a small tree with known
 * sizes. A test sets the directory, the levels and the sorting, then calls SetStartSizing(true),
 * which carries out the run before it returns; lines, totals and summary are read afterwards.
 * Expected lines come from the shared helpers DirLine and SummaryText, so the fixture sets the
 * thousands separator first. The tree holds 31,400 bytes in 8 files, and the totals are the same
 * whether -1, 1 or 2 levels are shown.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "DirectorySizing.h"
#include "Exceptions.h"
#include "FixtureTree.h"
#include "ThousandSeparator.h"

namespace foldwise {
namespace {

using test::DirLine;
using test::kSeparatorText;
using test::SummaryText;
using test::TempTree;

using test::Sorted;

std::vector<std::string> Lines(const TDirectorySizing& sizing) { return test::ListLines(sizing.ResultList()); }

TEST(DirectorySizingDefaultsTest, ValuesAfterConstruction) {
  const TDirectorySizing sizing;
  const char* home = std::getenv("HOME");
  const passwd* pw = getpwuid(getuid());
  // Home comes from HOME if it is set and not empty, else from the user's passwd entry, else it is
  // "/". The test works this out from its own environment, so it holds on machines without HOME as
  // well.
  const std::string expectedHome = home != nullptr && *home != '\0' ? home : pw != nullptr ? pw->pw_dir : "/";
  EXPECT_EQ(sizing.Directory(), expectedHome);
  EXPECT_EQ(sizing.FileSpecs(), "*.*");
  EXPECT_EQ(sizing.FileType(), TFileType{ftNormal});
  EXPECT_EQ(sizing.FileType().Bits(), 32);
  EXPECT_FALSE(sizing.AppendItems());
  EXPECT_EQ(sizing.SortField(), sfDirSize);
  EXPECT_FALSE(sizing.SortAscending());
  EXPECT_EQ(sizing.LevelsToShow(), 0);
  EXPECT_EQ(sizing.TotDirSizes(), 0);
  EXPECT_EQ(sizing.TotDirFiles(), 0);
  EXPECT_EQ(sizing.ResultList().Count(), 0);
  EXPECT_EQ(sizing.ResultString(), "");
  EXPECT_FALSE(sizing.StartSizing());
}

class DirectorySizingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The separator is not tied to the sizing object, and expected texts such as "30,000" need the
    // comma whatever was set before.
    SetThousandSeparator(',');
    test::MakeDataTree(tree_);
    sizing_.SetDirectory(P("Data"));
  }

  std::string P(const std::string& relative) const { return tree_.Path(relative); }

  TempTree tree_;
  TDirectorySizing sizing_;
};

TEST_F(DirectorySizingTest, SampleRunSortsBySizeDescendingThenAddsSeparatorAndSummary) {
  // With one level, Data's line counts its own 300 bytes in 2 files, while Docs and Pics stand for
  // whole subtrees: Docs' 1,100 is its own 1,000 plus 100 in Docs/Old. The three lines add up to
  // 31,400 in 8 files.
  sizing_.SetLevelsToShow(1);
  sizing_.SetStartSizing(true);
  EXPECT_FALSE(sizing_.StartSizing());
  const std::vector<std::string> expected = {
      DirLine(30000, 3, P("Data/Pics/")), DirLine(1100, 3, P("Data/Docs/")), DirLine(300, 2, P("Data/")),
      kSeparatorText, SummaryText(31400, 8)};
  EXPECT_EQ(Lines(sizing_), expected);
  EXPECT_EQ(sizing_.TotDirSizes(), 31400);
  EXPECT_EQ(sizing_.TotDirFiles(), 8);
  EXPECT_EQ(sizing_.ResultString(), SummaryText(31400, 8));
}

TEST_F(DirectorySizingTest, WritingFalseToStartSizingChangesNothing) {
  sizing_.SetStartSizing(false);
  EXPECT_EQ(sizing_.ResultList().Count(), 0);
  EXPECT_EQ(sizing_.ResultString(), "");
  EXPECT_EQ(sizing_.TotDirSizes(), 0);

  sizing_.SetLevelsToShow(1);
  sizing_.SetStartSizing(true);
  const auto lines = Lines(sizing_);
  // New settings alone must leave the last results in place; they take effect at the next run.
  sizing_.SetDirectory(P("Data/Pics"));
  sizing_.SetLevelsToShow(0);
  sizing_.SetStartSizing(false);
  EXPECT_EQ(Lines(sizing_), lines);
  EXPECT_EQ(sizing_.TotDirSizes(), 31400);
  EXPECT_EQ(sizing_.TotDirFiles(), 8);
  EXPECT_EQ(sizing_.ResultString(), SummaryText(31400, 8));
  EXPECT_FALSE(sizing_.StartSizing());
}

TEST_F(DirectorySizingTest, NegativeLevelsGiveOnlySeparatorAndSummary) {
  // A negative level hides the directory lines, but the tree is still walked and counted in full.
  sizing_.SetLevelsToShow(-1);
  sizing_.SetStartSizing(true);
  EXPECT_EQ(Lines(sizing_), (std::vector<std::string>{kSeparatorText, SummaryText(31400, 8)}));
  EXPECT_EQ(sizing_.TotDirSizes(), 31400);
  EXPECT_EQ(sizing_.TotDirFiles(), 8);
}

TEST_F(DirectorySizingTest, AppendItemsKeepsEarlierLinesAndSortsThemTogether) {
  sizing_.SetLevelsToShow(1);
  sizing_.SetStartSizing(true);
  const auto first = Lines(sizing_);
  ASSERT_EQ(first.size(), 5u);

  sizing_.SetAppendItems(true);
  sizing_.SetDirectory(P("Data/Docs"));
  sizing_.SetLevelsToShow(0);
  sizing_.SetStartSizing(true);
  const auto lines = Lines(sizing_);
  // Five lines kept, one for Docs at level 0, and a new separator and summary.
  ASSERT_EQ(lines.size(), 8u);

  // The earlier lines, its separator and summary included, and the new
  // directory line, sorted together; then the new separator and summary.
  std::vector<std::string> sortedPart(lines.begin(), lines.end() - 2);
  std::vector<std::string> kept = first;
  kept.push_back(DirLine(1100, 3, P("Data/Docs/")));
  // Compared without regard to order: two lines share the key 1,100, and the order of equal keys
  // is not fixed here.
  EXPECT_EQ(Sorted(sortedPart), Sorted(kept));
  EXPECT_EQ(lines[6], kSeparatorText);
  EXPECT_EQ(lines[7], SummaryText(1100, 3));

  // Directory lines in descending order of size (the earlier summary has
  // the same key as the largest line).
  std::vector<int64_t> sizes;
  for (const auto& line : sortedPart) {
    // The text " Files  -  " stands in directory lines and not in the summary, which ends after
    // "Files".
    if (line.find(" Files  -  ") == std::string::npos) continue;
    std::string digits;
    // The first 13 characters are the byte column; dropping blanks and commas turns "
    // 30,000" into 30000.
    for (char c : line.substr(0, 13))
      if (c >= '0' && c <= '9') digits += c;
    sizes.push_back(std::stoll(digits));
  }
  EXPECT_EQ(sizes, (std::vector<int64_t>{30000, 1100, 1100, 300}));

  // The totals are those of the second run only.
  EXPECT_EQ(sizing_.TotDirSizes(), 1100);
  EXPECT_EQ(sizing_.TotDirFiles(), 3);
  EXPECT_EQ(sizing_.ResultString(), SummaryText(1100, 3));
}

struct SortCase {
  const char* label;
  TSortField field;
  bool ascending;
  std::vector<std::string> paths;  // the expected order
};

TEST_F(DirectorySizingTest, SortsOnTheChosenFieldInTheChosenDirection) {
  // LevelsToShow 2: Data 300/2, Docs 1,000/1, Old 100/2, Pics 30,000/3.
  const std::vector<SortCase> cases = {
      {"size descending", sfDirSize, false, {"Data/Pics/", "Data/Docs/", "Data/", "Data/Docs/Old/"}},
      {"size ascending", sfDirSize, true, {"Data/Docs/Old/", "Data/", "Data/Docs/", "Data/Pics/"}},
      {"name descending", sfDirName, false, {"Data/Pics/", "Data/Docs/Old/", "Data/Docs/", "Data/"}},
      {"name ascending", sfDirName, true, {"Data/", "Data/Docs/", "Data/Docs/Old/", "Data/Pics/"}},
  };
  // Ties the short paths of the cases to full lines. A path in a case that has no entry here adds
  // nothing to expected, so the comparison fails. At two levels Docs shows its own 1,000 bytes,
  // with Old on a line of its own.
  const std::vector<std::pair<const char*, std::string>> lineOf = {
      {"Data/", DirLine(300, 2, P("Data/"))},
      {"Data/Docs/", DirLine(1000, 1, P("Data/Docs/"))},
      {"Data/Docs/Old/", DirLine(100, 2, P("Data/Docs/Old/"))},
      {"Data/Pics/", DirLine(30000, 3, P("Data/Pics/"))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    sizing_.SetLevelsToShow(2);
    sizing_.SetSortField(c.field);
    sizing_.SetSortAscending(c.ascending);
    // AppendItems is off, so each run replaces the lines of the case before.
    sizing_.SetStartSizing(true);
    std::vector<std::string> expected;
    for (const auto& path : c.paths)
      for (const auto& [p, line] : lineOf)
        if (path == p) expected.push_back(line);
    expected.push_back(kSeparatorText);
    expected.push_back(SummaryText(31400, 8));
    EXPECT_EQ(Lines(sizing_), expected);
  }
}

TEST_F(DirectorySizingTest, EveryDirectoryLineCarriesItsEntryThroughTheSort) {
  // LevelsToShow 1: own-files lines for Data, subtree lines for Docs and Pics.
  sizing_.SetLevelsToShow(1);
  sizing_.SetSortField(sfDirName);
  sizing_.SetSortAscending(false);
  sizing_.SetStartSizing(true);
  const TStringList& list = sizing_.ResultList();
  ASSERT_EQ(list.Count(), 5);
  struct Expected {
    int64_t bytes, files;
    TLineKind kind;
    std::string path;
  };
  const std::vector<Expected> expected = {{30000, 3, TLineKind::Subtree, P("Data/Pics/")},
                                          {1100, 3, TLineKind::Subtree, P("Data/Docs/")},
                                          {300, 2, TLineKind::OwnFiles, P("Data/")}};
  for (int i = 0; i < 3; ++i) {
    const TResultEntry* entry = TDirectorySizing::EntryOf(list, i);
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(entry->bytes, expected[i].bytes);
    EXPECT_EQ(entry->files, expected[i].files);
    EXPECT_EQ(entry->kind, expected[i].kind);
    EXPECT_EQ(entry->path, expected[i].path);
    // Rebuilding the line from its entry shows that the sort moved text and entry together.
    EXPECT_EQ(list.StringAt(i), DirLine(entry->bytes, entry->files, entry->path));
  }
  // The separator and the summary have no entry, so a caller of EntryOf must expect null.
  EXPECT_EQ(TDirectorySizing::EntryOf(list, 3), nullptr);
  EXPECT_EQ(TDirectorySizing::EntryOf(list, 4), nullptr);
}

TEST_F(DirectorySizingTest, FileCountSortPutsFewerFilesFirstWhenAscending) {
  sizing_.SetLevelsToShow(2);
  sizing_.SetSortField(sfDirFile);
  sizing_.SetSortAscending(true);
  sizing_.SetStartSizing(true);
  const auto lines = Lines(sizing_);
  ASSERT_EQ(lines.size(), 6u);
  // Docs has 1 file, Pics 3; Data and Old (2 each) lie between, in either order.
  EXPECT_EQ(lines[0], DirLine(1000, 1, P("Data/Docs/")));
  EXPECT_EQ(Sorted({lines[1], lines[2]}), Sorted({DirLine(300, 2, P("Data/")), DirLine(100, 2, P("Data/Docs/Old/"))}));
  EXPECT_EQ(lines[3], DirLine(30000, 3, P("Data/Pics/")));
}

TEST_F(DirectorySizingTest, EmptyDirectoryIsRefusedAndChangesNothing) {
  sizing_.SetLevelsToShow(1);
  sizing_.SetStartSizing(true);
  const auto lines = Lines(sizing_);

  // The setter takes the empty path; it is the start of a run that refuses it, and the list, the
  // totals and the summary keep their earlier values.
  sizing_.SetDirectory("");
  EXPECT_THROW(sizing_.SetStartSizing(true), Exception);
  // The flag must not stay set after the exception, just as it reads false after a run that
  // succeeds.
  EXPECT_FALSE(sizing_.StartSizing());
  EXPECT_EQ(Lines(sizing_), lines);
  EXPECT_EQ(sizing_.TotDirSizes(), 31400);
  EXPECT_EQ(sizing_.TotDirFiles(), 8);
  EXPECT_EQ(sizing_.ResultString(), SummaryText(31400, 8));
}

}  // namespace
}  // namespace foldwise
