/*
 * Pins down the texts StrToInt accepts, with their values, and checks that any other text listed
 * raises EConvertError quoting it.
 */
#include <gtest/gtest.h>

#include "Exceptions.h"
#include "StrToInt.h"

namespace foldwise {
namespace {

// Hexadecimal digits fill the 32 bits directly, so $FFFFFFFF is -1. Leading zeros do not count
// towards the size: fourteen digits can still give 1.
TEST(StrToInt, AcceptsDecimalAndHexadecimalForms) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0},          {"42", 42},          {"   7", 7},           {"+5", 5},
      {"-5", -5},        {"007", 7},          {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},             {"$A", 10},           {"$ff", 255},
      {"$7FFFFFFF", INT32_MAX},               {"$FFFFFFFF", -1},    {"$80000000", INT32_MIN},
      {"  $10", 16},     {"$00000000000001", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrToInt, RejectsEverythingElseWithTheTextInTheMessage) {
  const char* cases[] = {"",      " ",      "7 ",   "\t7",        "+",          "-",   "$",
                         "1.5",   "abc",    "1e3",  "2147483648", "-2147483649", "$100000000",
                         "$-1",   "-$1",    "+-1",  "0x10",       "1,000",      "12a"};
  for (const char* text : cases) {
    try {
      StrToInt(text);
      // Reached only if StrToInt returned. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
    }
  }
}

}  // namespace
}  // namespace foldwise
