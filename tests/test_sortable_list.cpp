/*
 * Checks how TSortableList orders, finds, owns and reports its lines. The ordering tests build
 * directory lines, sort them by key 1 (bytes), 2 (files) or 3 (path) and read the paths back, so
 * an expected list also shows where ties end up. Ties matter because the sort is not stable: its
 * exact swaps are part of the expected result, and the plain, descendant and multi-threaded ways
 * of sorting must agree on them. Other tests count OnChanging and OnChange calls or log destroyed
 * objects. Where an item needs an identity, a small integer stored as its object pointer travels
 * with the line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "FixtureTree.h"
#include "ResultLine.h"
#include "SortableList.h"
#include "ThousandSeparator.h"

namespace foldwise {
namespace {

class SortableListTest : public ::testing::Test {
 protected:
  // The separator is set through a free function, outside any list, so it outlasts a test:
  // CountKeysSortNumerically leaves a space behind. Setting it again here keeps the tests
  // independent of their order.
  void SetUp() override { SetThousandSeparator(','); }
};

std::vector<std::string> Items(const TStringList& list) { return test::ListLines(list); }

// Directory lines whose only difference is the path, so every count key is
// equal: the paths show where each item ends.
std::vector<std::string> Paths(const TStringList& list) {
  std::vector<std::string> paths;
  // Holds only while the text before the path takes exactly 43 characters. Wider counts push the
  // path to the right, and a line shorter than 43 characters makes substr throw std::out_of_range.
  for (int i = 0; i < list.Count(); ++i) paths.push_back(list.Strings(i).substr(43));
  return paths;
}

// The file count is 1 throughout, so keys 1 and 3 can tell these lines apart, while key 2 sees
// nothing but ties.
void Fill(TSortableList& list, const std::vector<std::pair<int64_t, std::string>>& lines) {
  for (const auto& [bytes, path] : lines) list.Add(DirectoryLine(bytes, 1, path));
}

// Key and direction are set while Sorted is off, so neither setter moves a line and the one Sort
// starts from the input order. The final order of ties depends on that start.
std::vector<std::string> SortedPaths(std::vector<std::pair<int64_t, std::string>> lines, int key, bool ascending) {
  TSortableList list(false);
  Fill(list, lines);
  list.SetSortKey(key);
  list.SetAscending(ascending);
  list.Sort();
  return Paths(list);
}

TEST_F(SortableListTest, ConstructionDefaults) {
  TSortableList list(true);
  EXPECT_TRUE(list.FreeObjects());
  EXPECT_EQ(list.SortKey(), 0);
  EXPECT_TRUE(list.Ascending());
  EXPECT_FALSE(list.Sorted());
  EXPECT_EQ(list.Count(), 0);
}

// The expected orders are those of a quicksort that stops on equal items at both ends and swaps
// them. For a b c d it swaps the outer pair and the inner pair, giving d c b a, then swaps within
// each half: c d, a b.
TEST_F(SortableListTest, EqualKeysEndInTheQuicksortsOwnOrder) {
  const struct {
    std::vector<std::string> in, out;
  } cases[] = {
      {{"a", "b"}, {"b", "a"}},
      {{"a", "b", "c"}, {"c", "b", "a"}},
      {{"a", "b", "c", "d"}, {"c", "d", "a", "b"}},
  };
  for (const auto& c : cases) {
    // Reversing the direction cannot change a comparison result of 0, so both directions must make
    // the same swaps.
    for (const bool ascending : {true, false}) {
      std::vector<std::pair<int64_t, std::string>> lines;
      for (const auto& p : c.in) lines.push_back({7, p});
      EXPECT_EQ(SortedPaths(lines, 1, ascending), c.out);
    }
  }
}

// Descending is not ascending read backwards, because ties fall differently. Ascending, the pivot
// is c: a and e swap, then c and d, giving e b d | c a. The left part becomes d b e by swapping
// its ends, and the right part becomes a c.
TEST_F(SortableListTest, MixedEqualKeysAscendingAndDescending) {
  const std::vector<std::pair<int64_t, std::string>> lines = {{2, "a"}, {1, "b"}, {2, "c"}, {1, "d"}, {2, "e"}};
  EXPECT_EQ(SortedPaths(lines, 1, true), (std::vector<std::string>{"d", "b", "e", "a", "c"}));
  EXPECT_EQ(SortedPaths(lines, 1, false), (std::vector<std::string>{"c", "e", "a", "d", "b"}));
}

TEST_F(SortableListTest, CountKeysSortNumerically) {
  const std::vector<std::pair<int64_t, std::string>> lines = {
      {1000, "k"}, {999, "n"}, {0, "z"}, {2147483647, "max"}, {1234567, "m"}, {10, "t"}};
  EXPECT_EQ(SortedPaths(lines, 1, true), (std::vector<std::string>{"z", "t", "n", "k", "m", "max"}));
  // SortedPaths builds its lines anew on each call, so from here on the texts carry the new
  // separator as well.
  SetThousandSeparator('.');
  EXPECT_EQ(SortedPaths(lines, 1, false), (std::vector<std::string>{"max", "m", "k", "n", "t", "z"}));
  SetThousandSeparator(' ');
  EXPECT_EQ(SortedPaths(lines, 1, true), (std::vector<std::string>{"z", "t", "n", "k", "m", "max"}));
}

// With separators 9,999,999,999 takes 13 characters and 12,000,000,000 takes 14, so the wide lines
// shift everything after the count. Reading fixed columns would cut such numbers apart; the
// expected orders follow the values.
TEST_F(SortableListTest, WideCountsSortByValue) {
  TSortableList list(false);
  list.Add(DirectoryLine(12000000000LL, 10000000, "/wide/"));
  list.Add(DirectoryLine(9999999999LL, 9999999, "/fits/"));
  list.Add(DirectoryLine(100000000000LL, 5, "/wider/"));
  list.Add(DirectoryLine(5, 123456789, "/many/"));
  // Each call sorts the list as the previous call left it. That does no harm here, since no key
  // has two equal values.
  const auto sorted = [&](int key, bool ascending) {
    list.SetSortKey(key);
    list.SetAscending(ascending);
    list.Sort();
    std::vector<std::string> paths;
    // The path is located by its "-  /" mark, because its column varies; adding 3 skips the hyphen
    // and two spaces and lands on the slash.
    for (const auto& line : Items(list)) paths.push_back(line.substr(line.find("-  /") + 3));
    return paths;
  };
  EXPECT_EQ(sorted(1, true), (std::vector<std::string>{"/many/", "/fits/", "/wide/", "/wider/"}));
  EXPECT_EQ(sorted(2, false), (std::vector<std::string>{"/many/", "/wide/", "/fits/", "/wider/"}));
  // The name key starts two characters before the path wherever it stands.
  EXPECT_EQ(sorted(3, true), (std::vector<std::string>{"/fits/", "/many/", "/wide/", "/wider/"}));
}

// "/data/Sub/" comes before "/Data2/" because the slash meets the 2, and "/a-c/" comes after
// "/ab/" because it is first weighed as if it were "/ac/". No two paths are equal, so descending
// is the exact reverse.
TEST_F(SortableListTest, NameKeyComparesPathsWithLocaleRules) {
  const std::vector<std::pair<int64_t, std::string>> lines = {
      {1, "/Data2/"}, {2, "/data/Sub/"}, {3, "/Data/"}, {4, "/a-c/"}, {5, "/ab/"}, {6, "/B/"}};
  // The separator sorts before letters and digits, so a directory's
  // subdirectories follow it directly; the hyphen weighs only on ties.
  EXPECT_EQ(SortedPaths(lines, 3, true),
            (std::vector<std::string>{"/ab/", "/a-c/", "/B/", "/Data/", "/data/Sub/", "/Data2/"}));
  EXPECT_EQ(SortedPaths(lines, 3, false),
            (std::vector<std::string>{"/Data2/", "/data/Sub/", "/Data/", "/B/", "/a-c/", "/ab/"}));
}

TEST_F(SortableListTest, NameKeyMixesAsciiAndOtherPathsConsistently) {
  // The literals are split after \x9C because a hex escape takes in every hex digit that follows,
  // and the b and e of "ber" are hex digits. By plain byte values the accented paths would come
  // after "/cafz/" and "/ubz/"; here each follows its unaccented form.
  const std::vector<std::pair<int64_t, std::string>> lines = {
      {1, "/ubz/"}, {2, "/\xC3\x9C" "ber/"}, {3, "/Uber/"}, {4, "/caf\xC3\xA9/"}, {5, "/cafe/"}, {6, "/cafz/"}, {7, "/b/"}};
  EXPECT_EQ(SortedPaths(lines, 3, true),
            (std::vector<std::string>{"/b/", "/cafe/", "/caf\xC3\xA9/", "/cafz/", "/Uber/", "/\xC3\x9C" "ber/", "/ubz/"}));
}

TEST_F(SortableListTest, NameKeysDifferingOnlyInCaseAreEqual) {
  TSortableList list(false);
  list.Add(DirectoryLine(1, 1, "/ABC/"));
  list.Add(DirectoryLine(2, 2, "/abc/"));
  list.SetSortKey(3);
  EXPECT_EQ(list.Compare(0, 1), 0);
  list.SetSortKey(1);
  EXPECT_EQ(list.Compare(0, 1), -1);
  EXPECT_EQ(list.Compare(1, 0), 1);
  // Compare gives the ascending answer; DirectedCompare applies the direction, turning the -1 for
  // 1 against 2 bytes into 1.
  list.SetAscending(false);
  EXPECT_EQ(list.DirectedCompare(0, 1), 1);
}

// "short line" has only ten characters and ends before the ranges of keys 2 and 3 begin. Its key
// is therefore empty, which puts it first ascending and last descending.
TEST_F(SortableListTest, ShortAndOtherLinesUseTheFixedRanges) {
  for (const int key : {2, 3}) {
    TSortableList list(false);
    list.Add(DirectoryLine(5, 5, "/d/"));
    list.Add("short line");
    list.Add(SeparatorLine());
    list.SetSortKey(key);
    list.Sort();
    EXPECT_EQ(list.Strings(0), "short line") << key;  // empty key first
    list.SetAscending(false);
    list.Sort();
    EXPECT_EQ(list.Strings(2), "short line") << key;
  }
}

TEST_F(SortableListTest, KeyOrDirectionChangeResortsOnlyWhileSorted) {
  TSortableList list(false);
  Fill(list, {{3, "c"}, {1, "a"}, {2, "b"}});
  list.SetSortKey(1);  // Sorted off: nothing moves
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"c", "a", "b"}));
  list.SetSorted(true);
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"a", "b", "c"}));
  list.SetAscending(false);
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"c", "b", "a"}));

  int changes = 0;
  // The handler is attached after the real changes above, so the count covers just the three calls
  // that must do nothing.
  list.OnChange = [&](TStringList&) { ++changes; };
  list.SetAscending(false);  // same value: nothing
  list.SetSortKey(1);
  list.Sort();  // Sorted on: nothing
  EXPECT_EQ(changes, 0);
}

TEST_F(SortableListTest, SortOfFewItemsSendsNothing) {
  TSortableList list(false);
  int changes = 0;
  list.OnChanging = [&](TStringList&) { ++changes; };
  list.SetSortKey(1);
  list.Sort();
  list.Add("x");
  // Add sends its own notification, so the count starts again before the sort of a single item.
  changes = 0;
  list.Sort();
  EXPECT_EQ(changes, 0);
}

TEST_F(SortableListTest, FindOnUnsortedListUsesIndexOf) {
  TSortableList list(false);
  list.SetText("Alpha\nbeta\nGamma");
  // The starting value 99 shows that Find writes the index in both cases. A miss on an unsorted
  // list gives -1, not an insertion position as on a sorted one.
  int index = 99;
  EXPECT_TRUE(list.Find("BETA", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("delta", index));
  EXPECT_EQ(index, -1);
}

// Objects that record their destruction.
struct Tracked : TObject {
  // Keeps a reference to the log, so the log must be declared before, and outlive, the objects and
  // any list that frees them.
  Tracked(std::vector<int>& log, int id) : log(log), id(id) {}
  ~Tracked() override { log.push_back(id); }
  std::vector<int>& log;
  int id;
};

TEST_F(SortableListTest, FreeObjectsFreesWhatIsDiscarded) {
  std::vector<int> log;
  {
    TSortableList list(true);
    for (int i = 0; i < 4; ++i) list.AddObject("s" + std::to_string(i), new Tracked(log, i));
    list.AddObject("none", nullptr);
    list.Delete(1);
    EXPECT_EQ(log, std::vector<int>{1});
    list.SetObjects(0, new Tracked(log, 10));
    EXPECT_EQ(log, (std::vector<int>{1, 0}));
    // Storing the pointer already held must not free it, or the slot would be left pointing at a
    // destroyed object.
    TObject* same = list.Objects(0);
    list.SetObjects(0, same);  // the held object stays alive
    EXPECT_EQ(log.size(), 2u);
    list.Clear();
    EXPECT_EQ(log, (std::vector<int>{1, 0, 10, 2, 3}));  // index order
    list.AddObject("kept", new Tracked(log, 20));
  }
  EXPECT_EQ(log.back(), 20);  // destruction frees too

  log.clear();
  // These objects live on the stack, so a list that freed them would destroy them twice. The log
  // is checked before they go out of scope, as their own destructors write to it too.
  Tracked a(log, 1), b(log, 2);
  {
    TSortableList list(false);
    list.AddObject("a", &a);
    list.AddObject("b", &b);
    list.Delete(0);
    list.SetObjects(0, nullptr);
    list.Clear();
  }
  EXPECT_TRUE(log.empty());
}

// Each change on a filled list sends two pairs, one from TSortableList and one from the base
// operation inside it. SetObjects, Delete and Clear thus bring the count to 2, 4 and 6.
TEST_F(SortableListTest, NotificationsNest) {
  TSortableList list(true);
  int changing = 0, changed = 0;
  list.OnChanging = [&](TStringList&) { ++changing; };
  list.OnChange = [&](TStringList&) { ++changed; };

  list.Clear();
  EXPECT_EQ(changed, 1);  // empty: only this class's pair
  list.Add("a");
  list.Add("b");
  changing = changed = 0;
  list.SetObjects(0, nullptr);
  EXPECT_EQ(changed, 2);
  list.Delete(0);
  EXPECT_EQ(changed, 4);
  list.Clear();
  EXPECT_EQ(changing, 6);
  EXPECT_EQ(changed, 6);
}

// Each failing call sends one opening notification and no closing one, so the two calls give 2 and
// 0. The index is rejected before the object is freed or the line removed.
TEST_F(SortableListTest, BadIndexFailsAfterTheOpeningNotification) {
  std::vector<int> log;
  TSortableList list(true);
  list.AddObject("a", new Tracked(log, 1));
  int changing = 0, changed = 0;
  list.OnChanging = [&](TStringList&) { ++changing; };
  list.OnChange = [&](TStringList&) { ++changed; };
  EXPECT_THROW(list.Delete(1), EListError);
  EXPECT_THROW(list.SetObjects(-1, nullptr), EListError);
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(list.Count(), 1);
}

TEST_F(SortableListTest, FailingCompareReachesTheCallerWithoutClosingNotification) {
  struct Failing : TSortableList {
    Failing() : TSortableList(false) {}
    int calls = 0;
    int Compare(int, int) override {
      // The first two calls report equality, so the exception arrives in the middle of the sort
      // and not on its first comparison.
      if (++calls == 3) throw Exception("compare failed");
      return 0;
    }
  } list;
  list.SetText("a\nb\nc\nd");
  int changing = 0, changed = 0;
  list.OnChanging = [&](TStringList&) { ++changing; };
  list.OnChange = [&](TStringList&) { ++changed; };
  EXPECT_THROW(list.Sort(), Exception);
  // The difference is checked, not the totals, so balanced pairs sent by swaps before the
  // exception do not count. Exactly one opening stays without its closing.
  EXPECT_EQ(changing - changed, 1);
  EXPECT_EQ(list.Count(), 4);
}

// A descendant sorts step by step through Compare and Exchange; the list
// itself makes the same steps on positions, or on the counts' values where
// those give the collation's order: the same order either way, ties and
// objects included.
TEST_F(SortableListTest, PlainListSortsAsTheStepwiseSortOfADescendant) {
  // Overrides nothing: being a descendant is enough to make the list take the stepwise route.
  struct Stepwise : TSortableList {
    Stepwise() : TSortableList(false) {}
  };
  uint32_t seed = 2024;
  // A fixed seed gives the same numbers on every run. The unsigned product wraps at 32 bits by
  // definition, and the shift drops the low bits, which repeat soonest in such a generator.
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  // Nine values over 600 lines guarantee many ties. The list includes 9,999,999,999 and
  // 10,000,000,000, where the printed width grows from 13 to 14 characters.
  static const int64_t kCounts[] = {0, 7, 999, 1000, 65'536, 1'000'000, 9'999'999'999, 10'000'000'000, 52'000'000'017};
  static const char* const kPaths[] = {"/a/", "/a/b/", "/B/", "/caf\xc3\xa9/", "/x y/", "/x-y/"};
  const auto directoryLine = [&](char separator) {
    return DirectoryLine(kCounts[next() % std::size(kCounts)], kCounts[next() % 5], kPaths[next() % std::size(kPaths)],
                         separator);
  };
  struct Case {
    const char* what;
    std::function<std::string(int)> line;
  };
  const std::vector<Case> cases = {
      {"directory lines", [&](int) { return directoryLine(','); }},
      {"another separator", [&](int) { return directoryLine('.'); }},
      {"two separators", [&](int i) { return directoryLine(i % 2 ? '.' : ' '); }},
      {"a count with a leading zero",
       [&](int i) {
         return i % 7 ? directoryLine(',') : std::string("        0,001 Bytes in       0,001 Files  -  /lead/");
       }},
      {"other lines among them",
       [&](int i) {
         switch (i % 7) {
           case 0: return SeparatorLine();
           case 1: return SummaryLine(kCounts[next() % std::size(kCounts)], 3);
           default: return directoryLine(',');
         }
       }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    for (int i = 0; i < 600; ++i) lines.push_back(c.line(i));
    for (const int key : {1, 2, 3}) {
      for (const bool ascending : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + ", key " + std::to_string(key) + (ascending ? " ascending" : " descending"));
        TSortableList plain(false);
        Stepwise stepwise;
        for (size_t i = 0; i < lines.size(); ++i) {
          // The numbers are never dereferenced, and both lists are created with false so that they
          // do not free them. Starting at 1 keeps the first one from being null.
          TObject* const id = reinterpret_cast<TObject*>(static_cast<intptr_t>(i + 1));
          plain.AddObject(lines[i], id);
          stepwise.AddObject(lines[i], id);
        }
        for (TSortableList* list : {&plain, static_cast<TSortableList*>(&stepwise)}) {
          list->SetSortKey(key);
          list->SetAscending(ascending);
          list->Sort();
        }
        ASSERT_EQ(Items(plain), Items(stepwise));
        // Lines with the same text look alike in the comparison above; only the objects show
        // whether ties ended in the same places.
        for (int i = 0; i < plain.Count(); ++i) ASSERT_EQ(plain.Objects(i), stepwise.Objects(i)) << i;
      }
    }
  }
}

// Sorting the counts on several threads splits the sort into parts that
// each take the same steps: the order, ties included, is the one thread's.
TEST_F(SortableListTest, CountOrderIsTheSameOnAnyNumberOfThreads) {
  uint32_t seed = 7;
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  struct Case {
    const char* what;
    std::function<uint64_t(size_t)> value;
  };
  const std::vector<Case> cases = {
      {"few distinct values", [&](size_t) { return next() % 7; }},
      {"mostly distinct", [&](size_t) { return next(); }},
      {"ascending runs with ties", [&](size_t i) { return i / 3 + (next() % 2); }},
      {"all equal", [&](size_t) { return 42; }},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> values;
    for (size_t i = 0; i < 60000; ++i) values.push_back(c.value(i));
    for (const bool ascending : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (ascending ? " ascending" : " descending"));
      // The result holds indices into values, in sorted order. The single-threaded order is first
      // checked against the values and then serves as the reference for the other thread counts.
      const std::vector<int> one = TSortableList::CountOrder(values, ascending, 1);
      for (size_t k = 1; k < one.size(); ++k) {
        const uint64_t a = values[static_cast<size_t>(one[k - 1])], b = values[static_cast<size_t>(one[k])];
        ASSERT_TRUE(ascending ? a <= b : a >= b) << k;
      }
      for (const int threads : {2, 8, 15}) EXPECT_EQ(TSortableList::CountOrder(values, ascending, threads), one) << threads;
    }
  }
}

// McIlroy's adversary: decides the values of the items only as the sort
// compares them, so that a middle-pivot quicksort partitions as badly as
// possible. Records how deep the stack grows while sorting.
struct Adversary : TSortableList {
  // Every item starts as gas, meaning undecided, with the value n. Decided values run from 0 to at
  // most n - 1, so gas is greater than all of them.
  explicit Adversary(int n) : TSortableList(false), value(static_cast<size_t>(n), n), gas(n) {
    for (int i = 0; i < n; ++i) AddObject("x", reinterpret_cast<TObject*>(static_cast<intptr_t>(i + 1)));
  }
  // Values belong to items, not positions. The sort moves the object with its line, so the number
  // in it still finds the right value after swaps.
  int Id(int index) { return static_cast<int>(reinterpret_cast<intptr_t>(Objects(index))) - 1; }
  int Compare(int i, int j) override {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The first comparison marks the reference point on the stack; later ones measure how far
    // below it they run. This counts on a stack that grows downwards.
    if (base == 0) base = here;
    if (base > here) deepest = std::max(deepest, base - here);
    const int x = Id(i), y = Id(j);
    auto& vx = value[static_cast<size_t>(x)];
    auto& vy = value[static_cast<size_t>(y)];
    // When both are undecided, one must be fixed: the candidate, likely the pivot, or else the
    // second item. In the first comparison of 3000 items the second gets 0 and the result is 1, as
    // 3000 > 0. Later items get larger numbers, so earlier answers stay true. An item compared
    // with itself gives 0, because both references name the same value.
    if (vx == gas && vy == gas) (x == candidate ? vx : vy) = solid++;
    if (vx == gas) candidate = x;
    else if (vy == gas) candidate = y;
    return (vx > vy) - (vx < vy);
  }
  std::vector<int> value;
  int gas, solid = 0, candidate = -1;
  uintptr_t base = 0, deepest = 0;
};

TEST_F(SortableListTest, WorstCaseInputKeepsTheRecursionShallow) {
  Adversary list(3000);
  list.SetSortKey(1);
  list.Sort();
  for (int i = 1; i < list.Count(); ++i)
    ASSERT_LE(list.value[static_cast<size_t>(list.Id(i - 1))], list.value[static_cast<size_t>(list.Id(i))]);
  // A recursion as deep as the list would use thousands of frames.
  EXPECT_LT(list.deepest, 64u * 1024u);
}

}  // namespace
}  // namespace foldwise
