#pragma once
#include <string>

namespace foldwise {

// The locale name the environment gives for a category, as setlocale(cat, "")
// would choose it: LC_ALL, then the category's own variable, then LANG; "C"
// when none is set.
std::string LocaleNameFromEnvironment(const char* categoryVariable);

}  // namespace foldwise
