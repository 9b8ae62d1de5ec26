#pragma once
// The locale's thousands separator for formatting counts.
//
// Always one byte, so that fixed-width columns of digits stay aligned. It is
// read from the user's locale (LC_NUMERIC) on first use and whenever
// ReloadThousandSeparator() is called; a window calls that when the system
// announces a change of its regional settings.

#include <string_view>

namespace foldwise {

char ThousandSeparator();
void SetThousandSeparator(char separator);

// Reads LC_NUMERIC from the environment again, stores and returns the result.
char ReloadThousandSeparator();

// The one-byte stand-in for a locale's separator text: the byte itself when
// it is one ASCII byte; a space for the space-like separators (U+00A0,
// U+2007, U+2009, U+202F, or a lone 0xA0 byte of an 8-bit charset); an
// apostrophe for U+2019; a comma when the locale gives none or another.
char SeparatorStandIn(std::string_view localeSeparator);

}  // namespace foldwise
