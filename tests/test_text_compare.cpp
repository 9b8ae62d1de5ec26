#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "TextCompare.h"

namespace foldwise {
namespace {

// Runs the test body under a collation locale, restoring the environment.
class CollationLocale {
 public:
  explicit CollationLocale(const char* name) {
    if (const char* v = std::getenv("LC_ALL")) saved_ = v, had_ = true;
    setenv("LC_ALL", name, 1);
    ReloadTextCollation();
  }
  ~CollationLocale() {
    if (had_) setenv("LC_ALL", saved_.c_str(), 1); else unsetenv("LC_ALL");
    ReloadTextCollation();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

struct Ordered {
  const char* before;
  const char* after;
};

void ExpectOrdered(const std::vector<Ordered>& pairs) {
  for (const auto& p : pairs) {
    EXPECT_EQ(LocaleCompareText(p.before, p.after), -1) << p.before << " < " << p.after;
    EXPECT_EQ(LocaleCompareText(p.after, p.before), 1) << p.after << " > " << p.before;
  }
}

TEST(TextCompare, RootOrderHasTheFiveProperties) {
  CollationLocale locale("C");
  EXPECT_EQ(LocaleCompareText("", ""), 0);
  EXPECT_EQ(LocaleCompareText("Same Text", "Same Text"), 0);
  EXPECT_EQ(LocaleCompareText("ABC", "abc"), 0);       // case ignored
  EXPECT_EQ(LocaleCompareText("/Data/", "/DATA/"), 0);
  ExpectOrdered({
      {"", "a"},            // empty first
      {"", " "},
      {" ", "0"},           // spaces before digits
      {"/", "0"},           // punctuation before digits
      {"=", "0"},           // symbols too
      {",", "0"},
      {"9", "a"},           // digits before letters
      {"1", "2"},
      {"10", "9"},          // digit by digit, not numerically
      {"a", "B"},           // alphabet, not code points
      {"ab", "a-c"},        // the hyphen weighs only on ties
      {"a-b", "ab"},
      {"it's", "itself"},   // so does the apostrophe
      {"it's", "its"},
      {"/Data/Sub/", "/Data2/"},
      {"    999", "  1,000"},
      {"  1,000", "  1,001"},
  });
}

TEST(TextCompare, LettersFollowTheLocalesAlphabet) {
  {
    CollationLocale locale("de_DE.UTF-8");
    ExpectOrdered({{"a", "\xC3\xA4" "b"}, {"\xC3\xA4", "b"}, {"\xC3\xA4" "z", "b"}});
    EXPECT_EQ(LocaleCompareText("\xC3\x84", "\xC3\xA4"), 0);  // Ä, ä
  }
  {
    CollationLocale locale("sv_SE.UTF-8");
    ExpectOrdered({{"z", "\xC3\xA4"}, {"\xC3\xA5", "\xC3\xA4"}});  // z < å < ä
  }
}

// The pure-ASCII shortcut must give exactly what the collator gives, in
// locales with and without tailorings that touch ASCII letters.
TEST(TextCompare, AsciiShortcutAgreesWithTheCollator) {
  const std::string alphabet = " !\"#$%&'()*+,-./0123456789:;<=>?@AZaz_`{|}~chCHlLs\t\x01";
  std::mt19937 random(12345);
  for (const char* name : {"C", "en_US.UTF-8", "de_DE.UTF-8", "cs_CZ.UTF-8", "da_DK.UTF-8", "es_ES.UTF-8"}) {
    CollationLocale locale(name);
    std::vector<std::string> strings;
    for (int i = 0; i < 600; ++i) {
      std::string s;
      const int length = static_cast<int>(random() % 6);
      for (int k = 0; k < length; ++k) s += alphabet[random() % alphabet.size()];
      strings.push_back(s);
    }
    for (size_t i = 0; i + 1 < strings.size(); i += 1) {
      const std::string& a = strings[i];
      const std::string& b = strings[(i * 7 + 3) % strings.size()];
      ASSERT_EQ(LocaleCompareText(a, b), CollatorCompareText(a, b)) << name << ": '" << a << "' vs '" << b << "'";
    }
    // Consistency: sorting by the comparison gives an order in which every
    // neighbouring pair agrees, and no pair is out of order.
    std::sort(strings.begin(), strings.end(),
              [](const std::string& a, const std::string& b) { return LocaleCompareText(a, b) < 0; });
    for (size_t i = 0; i + 1 < strings.size(); ++i)
      for (size_t j = i + 1; j < std::min(strings.size(), i + 40); ++j)
        ASSERT_LE(LocaleCompareText(strings[i], strings[j]), 0) << name << ": " << strings[i] << " / " << strings[j];
  }
}

TEST(TextCompare, SortKeysOrderAsTheComparisonDoes) {
  const char* const pieces[] = {"a", "A", "b", "-", "'", " ", "/", "1", "\xC3\xBC", "\xC3\x9C", "u", "e", "\xC3\xA9", "z"};
  std::mt19937 random(777);
  for (const char* name : {"C", "de_DE.UTF-8", "sv_SE.UTF-8"}) {
    CollationLocale locale(name);
    for (int i = 0; i < 3000; ++i) {
      std::string a, b;
      for (int k = static_cast<int>(random() % 5); k > 0; --k) a += pieces[random() % std::size(pieces)];
      for (int k = static_cast<int>(random() % 5); k > 0; --k) b += pieces[random() % std::size(pieces)];
      const int byKey = LocaleSortKey(a).compare(LocaleSortKey(b));
      ASSERT_EQ((byKey > 0) - (byKey < 0), LocaleCompareText(a, b)) << name << ": '" << a << "' vs '" << b << "'";
    }
  }
}

TEST(TextCompare, IllFormedUtf8IsComparableAndConsistent) {
  CollationLocale locale("en_US.UTF-8");
  const std::string bad = "caf\xE9";
  EXPECT_EQ(LocaleCompareText(bad, bad), 0);
  EXPECT_EQ(LocaleCompareText(bad, "cafe"), -LocaleCompareText("cafe", bad));
}

}  // namespace
}  // namespace foldwise
