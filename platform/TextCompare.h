#pragma once
// The locale's case-insensitive text comparison, on ICU's collator for the
// locale named by LC_COLLATE (LC_ALL, LC_COLLATE, then LANG; C and POSIX
// give ICU's root order).
//
// What callers rely on:
//  1. identical strings compare equal and the order is transitive;
//  2. letter case is ignored, letters follow the locale's alphabet;
//  3. spaces, punctuation and symbols count and sort before digits and
//     letters, except the hyphen and the apostrophe, which weigh only
//     between strings that are otherwise equal;
//  4. digits sort before letters, and among themselves in numeric order;
//  5. the empty string sorts before every other.
// Strings are UTF-8; ill-formed bytes compare as U+FFFD.

#include <string>
#include <string_view>

namespace foldwise {

// -1, 0 or +1 as a sorts before, equal to or after b.
int LocaleCompareText(std::string_view a, std::string_view b);
// The same for two strings the caller knows to be pure ASCII, without
// looking at every byte to find out.
int LocaleCompareAsciiText(std::string_view a, std::string_view b);

// The same comparison always made by the collator itself, never through
// the table that speeds up pure-ASCII strings; the two must agree.
int CollatorCompareText(std::string_view a, std::string_view b);

// A binary key for `s`: comparing two keys bytewise (as unsigned bytes)
// gives the same order as LocaleCompareText on the strings. Costs about
// as much as a few comparisons; pays off when one string is compared many
// times, as in a sort.
std::string LocaleSortKey(std::string_view s);

// Reads LC_COLLATE again and rebuilds the collator (after a locale change).
void ReloadTextCollation();

// The ICU locale id in use, for diagnostics and tests.
std::string TextCollationLocale();

}  // namespace foldwise
