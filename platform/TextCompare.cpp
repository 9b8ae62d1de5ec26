#include "TextCompare.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/usetiter.h>
#include <unicode/uniset.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>

#include "LocaleName.h"

namespace foldwise {
namespace {

// Secondary strength ignores case; non-ignorable alternate handling makes
// spaces and punctuation count; numeric collation stays off.
std::unique_ptr<icu::Collator> MakeCollator(const std::string& posixName, std::string& localeId) {
  std::string name = posixName;
  if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) name = "und";
  icu::Locale locale = icu::Locale::createCanonical(name.c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  collator->setStrength(icu::Collator::SECONDARY);
  collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_OFF, status);
  localeId = locale.getName();
  return collator;
}

bool IsLightMark(unsigned char c) { return c == '-' || c == '\''; }

// Collation of pure-ASCII strings reduced to a table: where no ASCII
// character takes part in a contraction or an expansion and every
// character has one weight, comparing two ASCII strings is comparing the
// sequences of their characters' ranks (rank 0 = ignorable). The table is
// built from the collator itself, so it gives exactly the collator's order;
// when the locale's tailoring does not allow the reduction, it stays unused.
struct AsciiTable {
  bool usable = false;
  std::array<unsigned char, 128> rank{};
};

int CompareOne(icu::Collator& collator, char16_t a, char16_t b) {
  UErrorCode status = U_ZERO_ERROR;
  return collator.compare(&a, 1, &b, 1, status);
}

// True when no contraction or expansion made only of ASCII characters
// exists; one that involves other characters never applies to the
// pure-ASCII strings the table is used for.
bool NoAsciiContractions(icu::Collator& collator) {
  UErrorCode status = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator.toUCollator(), contractions, expansions, true, &status);
  bool clean = U_SUCCESS(status);
  for (USet* set : {contractions, expansions}) {
    const int32_t items = uset_getItemCount(set);
    for (int32_t i = 0; clean && i < items; ++i) {
      UChar32 start = 0, end = 0;
      UChar buffer[64];
      UErrorCode itemStatus = U_ZERO_ERROR;
      const int32_t length = uset_getItem(set, i, &start, &end, buffer, 64, &itemStatus);
      if (length == 0) {
        if (start < 128) clean = false;  // a range of code points
      } else if (length > 0 && length <= 64 &&
                 std::all_of(buffer, buffer + length, [](UChar c) { return c < 128; })) {
        clean = false;
      }
    }
    uset_close(set);
  }
  return clean;
}

// Listing every contraction and expansion takes some 20 ms; the root order
// has none made of ASCII alone, so only a locale whose tailoring touches an
// ASCII character needs the full check.
bool TailoringTouchesAscii(icu::Collator& collator) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::UnicodeSet> tailored(collator.getTailoredSet(status));
  if (U_FAILURE(status) || !tailored) return true;
  for (icu::UnicodeSetIterator it(*tailored); it.next();) {
    if (it.isString() ? (it.getString().length() > 0 && it.getString()[0] < 128) : it.getCodepoint() < 128)
      return true;
  }
  return false;
}

AsciiTable BuildAsciiTable(icu::Collator& collator) {
  AsciiTable table;
  if (TailoringTouchesAscii(collator) && !NoAsciiContractions(collator)) return table;

  std::array<int, 128> order;
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return CompareOne(collator, static_cast<char16_t>(a), static_cast<char16_t>(b)) < 0;
  });
  // Characters equal to the empty string are ignorable and get rank 0.
  unsigned char rank = 0;
  int previous = -1;
  std::unique_ptr<icu::Collator> primary(collator.clone());
  primary->setStrength(icu::Collator::PRIMARY);
  for (int c : order) {
    const char16_t ch = static_cast<char16_t>(c);
    UErrorCode s = U_ZERO_ERROR;
    if (collator.compare(&ch, 1, nullptr, 0, s) == 0) {
      table.rank[static_cast<size_t>(c)] = 0;
      continue;
    }
    if (previous < 0 || CompareOne(collator, static_cast<char16_t>(previous), ch) != 0) {
      // Characters that differ beyond the primary level would compare level
      // by level over the whole string, not character by character.
      if (previous >= 0 && CompareOne(*primary, static_cast<char16_t>(previous), ch) == 0) return table;
      ++rank;
    }
    table.rank[static_cast<size_t>(c)] = rank;
    previous = c;
  }
  table.usable = true;
  return table;
}

struct Collation {
  std::unique_ptr<icu::Collator> collator;
  std::string localeId;
  AsciiTable ascii;
};

Collation& State() {
  static Collation state;
  if (!state.collator) {
    state.collator = MakeCollator(LocaleNameFromEnvironment("LC_COLLATE"), state.localeId);
    state.ascii = BuildAsciiTable(*state.collator);
  }
  return state;
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Compares rank sequences, optionally skipping the hyphen and apostrophe.
int CompareRanks(const AsciiTable& t, std::string_view a, std::string_view b, bool skipLight) {
  size_t i = 0, j = 0;
  for (;;) {
    unsigned char ra = 0, rb = 0;
    while (i < a.size()) {
      const auto c = static_cast<unsigned char>(a[i]);
      ra = t.rank[c];
      if (ra != 0 && !(skipLight && IsLightMark(c))) break;
      ra = 0;
      ++i;
    }
    while (j < b.size()) {
      const auto c = static_cast<unsigned char>(b[j]);
      rb = t.rank[c];
      if (rb != 0 && !(skipLight && IsLightMark(c))) break;
      rb = 0;
      ++j;
    }
    if (i == a.size() || j == b.size()) return (i == a.size() ? 0 : 1) - (j == b.size() ? 0 : 1);
    if (ra != rb) return ra < rb ? -1 : 1;
    ++i;
    ++j;
  }
}

std::string WithoutLightMarks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (!IsLightMark(static_cast<unsigned char>(c))) out += c;
  return out;
}

int Sign(int v) { return (v > 0) - (v < 0); }

int CollateUtf8(icu::Collator& collator, std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = collator.compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                  icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace

int LocaleCompareText(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) return LocaleCompareAsciiText(a, b);
  return CollatorCompareText(a, b);
}

int LocaleCompareAsciiText(std::string_view a, std::string_view b) {
  Collation& state = State();
  if (state.ascii.usable) {
    // Equal leading bytes weigh the same in both passes.
    const size_t shorter = std::min(a.size(), b.size());
    size_t same = 0;
    while (same < shorter && a[same] == b[same]) ++same;
    a.remove_prefix(same);
    b.remove_prefix(same);
    const int first = CompareRanks(state.ascii, a, b, true);
    return first != 0 ? first : CompareRanks(state.ascii, a, b, false);
  }
  return CollatorCompareText(a, b);
}

int CollatorCompareText(std::string_view a, std::string_view b) {
  Collation& state = State();
  // First without the hyphen and the apostrophe, then, only on a tie, whole.
  const int first = CollateUtf8(*state.collator, WithoutLightMarks(a), WithoutLightMarks(b));
  return first != 0 ? Sign(first) : CollateUtf8(*state.collator, a, b);
}

namespace {

void AppendSortKey(icu::Collator& collator, std::string_view s, std::string& key) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  const size_t start = key.size();
  key.resize(start + 64 + 4 * s.size());
  int32_t length = collator.getSortKey(text, reinterpret_cast<uint8_t*>(key.data() + start),
                                       static_cast<int32_t>(key.size() - start));
  if (static_cast<size_t>(length) > key.size() - start) {
    key.resize(start + static_cast<size_t>(length));
    length = collator.getSortKey(text, reinterpret_cast<uint8_t*>(key.data() + start), length);
  }
  key.resize(start + static_cast<size_t>(length));  // ends in its 0 terminator
}

}  // namespace

std::string LocaleSortKey(std::string_view s) {
  // The key without the hyphen and the apostrophe, then the whole one: each
  // ends in a 0 byte that occurs nowhere else in it, so a difference in the
  // first part decides before the second part is reached.
  Collation& state = State();
  std::string key;
  AppendSortKey(*state.collator, WithoutLightMarks(s), key);
  AppendSortKey(*state.collator, s, key);
  return key;
}

void ReloadTextCollation() {
  Collation& state = State();
  state.collator.reset();
  State();
}

std::string TextCollationLocale() { return State().localeId; }

}  // namespace foldwise
