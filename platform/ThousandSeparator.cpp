/*
 * Keeps the separator in an atomic that is filled from the LC_NUMERIC locale at the first
 * ThousandSeparator() call, unless SetThousandSeparator() has already put a value there.
 */
#include "ThousandSeparator.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>

#include "LocaleName.h"

namespace foldwise {
namespace {

// A window's thread may reload it while a sizing formats lines on another.
std::atomic<bool> g_loaded{false};
std::atomic<char> g_separator{','};

}  // namespace

char SeparatorStandIn(std::string_view s) {
  if (s.size() == 1) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == 0xA0) return ' ';
    if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
    return ',';
  }
  if (s == "\u00A0" || s == "\u2007" || s == "\u2009" || s == "\u202F") return ' ';
  if (s == "\u2019") return '\'';
  return ',';
}

char ReloadThousandSeparator() {
  const std::string name = LocaleNameFromEnvironment("LC_NUMERIC");
  char separator = ',';
  if (locale_t locale = newlocale(LC_NUMERIC_MASK, name.c_str(), static_cast<locale_t>(nullptr))) {
    // The text belongs to `locale`, so it is reduced to one char before freelocale(). A locale
    // that cannot be opened leaves the comma.
    separator = SeparatorStandIn(nl_langinfo_l(THOUSEP, locale));
    freelocale(locale);
  }
  SetThousandSeparator(separator);
  return separator;
}

char ThousandSeparator() {
  if (!g_loaded.load(std::memory_order_acquire)) ReloadThousandSeparator();
  return g_separator.load(std::memory_order_relaxed);
}

void SetThousandSeparator(char separator) {
  // The separator is stored before the release of g_loaded, so a thread that sees the flag set
  // also sees a stored separator.
  g_separator.store(separator, std::memory_order_relaxed);
  g_loaded.store(true, std::memory_order_release);
}

}  // namespace foldwise
