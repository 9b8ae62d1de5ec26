/*
 * Caches one separator character, read from the LC_NUMERIC locale on first use or set by the
 * caller.
 */
#include "ThousandSeparator.h"

#include <langinfo.h>
#include <locale.h>

#include "LocaleName.h"

namespace foldwise {
namespace {

bool g_loaded = false;
char g_separator = ',';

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
  // An empty text also ends here.
  return ',';
}

char ReloadThousandSeparator() {
  const std::string name = LocaleNameFromEnvironment("LC_NUMERIC");
  char separator = ',';
  if (locale_t locale = newlocale(LC_NUMERIC_MASK, name.c_str(), static_cast<locale_t>(nullptr))) {
    // The text belongs to the locale object, so it is reduced to one char before freelocale().
    separator = SeparatorStandIn(nl_langinfo_l(THOUSEP, locale));
    freelocale(locale);
  }
  SetThousandSeparator(separator);
  return separator;
}

char ThousandSeparator() {
  if (!g_loaded) ReloadThousandSeparator();
  return g_separator;
}

void SetThousandSeparator(char separator) {
  g_separator = separator;
  // Also set for a caller's own choice, so a later ThousandSeparator() does not replace it from
  // the environment.
  g_loaded = true;
}

}  // namespace foldwise
