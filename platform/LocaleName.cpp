/*
 * Takes the first variable with a non-empty value, so an empty LC_ALL is passed over like an unset
 * one.
 */
#include "LocaleName.h"

#include <cstdlib>

namespace foldwise {

std::string LocaleNameFromEnvironment(const char* categoryVariable) {
  for (const char* name : {"LC_ALL", categoryVariable, "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

}  // namespace foldwise
