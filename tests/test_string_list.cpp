/*
 * Checks the base list: splitting and joining text, index errors, notifications, sorted insertion
 * and moving lines between lists. Tests on contents compare the whole list through Items, and
 * tests on notifications attach a Counts through Watch and compare totals after a run of calls.
 * Several tests rely on state built up by their earlier steps, so the order of calls within them
 * matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exceptions.h"
#include "FixtureTree.h"
#include "StringList.h"

namespace foldwise {
namespace {

std::vector<std::string> Items(const TStringList& list) { return test::ListLines(list); }

struct Counts {
  int changing = 0;
  int changed = 0;
};

// The handlers keep a reference to counts, so it must live as long as the list can still notify.
void Watch(TStringList& list, Counts& counts) {
  list.OnChanging = [&counts](TStringList&) { ++counts.changing; };
  list.OnChange = [&counts](TStringList&) { ++counts.changed; };
}

TEST(StringList, TextGivesEveryLineWithCrLf) {
  TStringList list;
  EXPECT_EQ(list.Text(), "");
  list.Add("a");
  list.Add("");
  list.Add("c");
  EXPECT_EQ(list.Text(), "a\r\n\r\nc\r\n");
}

// A break ends a line and does not open another, so "a\r\n" is one line and "\n" is one empty
// line. CR followed by LF counts once, which makes "a\r\r\nb" two breaks.
TEST(StringList, SetTextSplitsAtEveryKindOfBreak) {
  const struct {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
      {"a\r\n\r\n", {"a", ""}},
      {"\n", {""}},
      {"a\n\rb", {"a", "", "b"}},  // LF then a lone CR: two breaks
      {"a\r\r\nb", {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    TStringList list;
    // An existing line shows that SetText replaces the contents, even when the new text is empty.
    list.Add("old");
    list.SetText(c.text);
    EXPECT_EQ(Items(list), c.items) << c.text;
  }
}

TEST(StringList, TextRoundTripKeepsLines) {
  TStringList a, b;
  for (const char* s : {"  1 Bytes", "", "x\ty", "last"}) a.Add(s);
  b.SetText(a.Text());
  EXPECT_EQ(Items(a), Items(b));
}

TEST(StringList, BadIndexRaisesListError) {
  TStringList list;
  list.AddObject("a", nullptr);
  const auto expectError = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), "List index out of bounds");
    }
  };
  expectError([&] { list.Strings(1); });
  expectError([&] { list.Strings(-1); });
  expectError([&] { list.Objects(1); });
  expectError([&] { list.SetObjects(1, nullptr); });
  expectError([&] { list.Delete(1); });
  expectError([&] { list.Exchange(0, 1); });
  expectError([&] { list.Insert(2, "x"); });
  // None of the failed calls may have changed the list.
  EXPECT_EQ(Items(list), std::vector<std::string>{"a"});
}

TEST(StringList, ExchangeMovesObjectsWithStrings) {
  TObject x, y;
  TStringList list;
  list.AddObject("x", &x);
  list.AddObject("y", &y);
  list.Exchange(0, 1);
  EXPECT_EQ(list.Strings(0), "y");
  EXPECT_EQ(list.Objects(0), &y);
  EXPECT_EQ(list.Objects(1), &x);
}

TEST(StringList, NotificationsBracketEveryChange) {
  TStringList list;
  Counts counts;
  Watch(list, counts);
  list.Clear();  // empty: nothing
  EXPECT_EQ(counts.changing, 0);
  list.Add("a");
  list.Add("b");
  list.Exchange(0, 0);  // with itself: still notifies
  list.Delete(1);
  list.Clear();
  // Two Adds, the Exchange, the Delete and the second Clear make five pairs.
  EXPECT_EQ(counts.changing, 5);
  EXPECT_EQ(counts.changed, 5);

  counts = {};
  list.BeginUpdate();
  // Updates nest: the inner EndUpdate stays silent, and only the outer one closes the single pair
  // that covers both Adds.
  list.BeginUpdate();
  list.Add("a");
  list.Add("b");
  list.EndUpdate();
  EXPECT_EQ(counts.changed, 0);
  list.EndUpdate();
  EXPECT_EQ(counts.changing, 1);
  EXPECT_EQ(counts.changed, 1);

  counts = {};
  list.SetText("x\ny\nz");
  EXPECT_EQ(counts.changing, 1);
  EXPECT_EQ(counts.changed, 1);
}

TEST(StringList, SortedAddInsertsInLocaleOrderAndHandlesDuplicates) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"pear", "Apple", "banana", "apple"}) list.Add(s);
  // dupIgnore: "apple" equals "Apple" without regard to case.
  EXPECT_EQ(Items(list), (std::vector<std::string>{"Apple", "banana", "pear"}));
  EXPECT_EQ(list.IndexOf("PEAR"), 2);
  EXPECT_EQ(list.IndexOf("plum"), -1);
  int index = -1;
  // On a sorted list a miss still sets the index, to the place where the text would go: cherry
  // belongs after banana at 1, so 2.
  EXPECT_FALSE(list.Find("cherry", index));
  EXPECT_EQ(index, 2);

  list.SetDuplicates(TDuplicates::dupAccept);
  list.Add("BANANA");
  EXPECT_EQ(list.Count(), 4);
  list.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(list.Add("pear"), EListError);
  // A sorted list refuses Insert at a chosen position, since that could break its order.
  EXPECT_THROW(list.Insert(0, "x"), EListError);
}

TEST(StringList, SwitchingSortedOnSortsFirstWhileTheFlagIsOff) {
  struct Probe : TStringList {
    std::vector<bool> sortedDuringSort;
    void Sort() override {
      // Records the flag as Sort begins. It must still be off, as a list already marked sorted
      // treats Sort as having nothing to do.
      sortedDuringSort.push_back(Sorted());
      TStringList::Sort();
    }
  } list;
  list.SetText("c\nB\na");
  list.SetSorted(true);
  list.SetSorted(true);  // no change: no sort
  EXPECT_EQ(list.sortedDuringSort, std::vector<bool>{false});
  EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "B", "c"}));
  list.SetSorted(false);
  list.Add("0");
  // In sorted order "0" would come first; with Sorted off it is simply appended.
  EXPECT_EQ(list.Strings(3), "0");
}

TEST(StringList, UnsortedIndexOfIgnoresCase) {
  TStringList list;
  list.SetText("one\nTwo\ntwo");
  EXPECT_EQ(list.IndexOf("TWO"), 1);
  EXPECT_EQ(list.IndexOf("three"), -1);
}

}  // namespace
}  // namespace foldwise

namespace foldwise {
namespace {

// Moving lines keeps them and their objects whole (line breaks included),
// empties the source and goes through the target's sorted insert.
TEST(StringList, MoveLinesToKeepsLinesAndObjectsAndEmptiesTheSource) {
  TObject one, two;
  TStringList from, to, sorted;
  from.AddObject("b\nwith a break", &one);
  from.AddObject("a", &two);
  to.Add("first");
  Counts counts;
  // Attached after the first Add, so the single pair counted below covers the move of both lines.
  Watch(to, counts);
  from.MoveLinesTo(to);
  // Passing the lines through Text and SetText would have split the first one at its break and
  // lost the objects.
  EXPECT_EQ(Items(to), (std::vector<std::string>{"first", "b\nwith a break", "a"}));
  EXPECT_EQ(to.Objects(1), &one);
  EXPECT_EQ(to.Objects(2), &two);
  EXPECT_EQ(from.Count(), 0);
  EXPECT_EQ(counts.changing, 1);
  EXPECT_EQ(counts.changed, 1);
  EXPECT_EQ(to.StringAt(1), "b\nwith a break");

  sorted.SetSorted(true);
  to.MoveLinesTo(sorted);
  EXPECT_EQ(Items(sorted), (std::vector<std::string>{"a", "b\nwith a break", "first"}));
  EXPECT_EQ(to.Count(), 0);
  EXPECT_THROW(to.StringAt(0), EListError);
}

}  // namespace
}  // namespace foldwise
