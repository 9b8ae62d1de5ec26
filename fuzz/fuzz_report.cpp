// A saved sizing report of any of the three formats (the reader tells them
// apart by their first bytes), then the comparison of what it read with
// itself in the three forms; the JSON one must parse back.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "Compare.h"
#include "Report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace foldwise;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TSizingReport report;
  try {
    report = ReadReportText(bytes, "fuzz");
  } catch (const EReportError&) {
    return 0;
  }
  const TComparison comparison = Compare(report, report);
  if (comparison.added != 0 || comparison.gone != 0 || comparison.changed != 0) __builtin_trap();
  (void)ComparisonLines(comparison);
  (void)ComparisonTsv(comparison);
  if (!nlohmann::json::accept(ComparisonJson(comparison))) __builtin_trap();
  return 0;
}
