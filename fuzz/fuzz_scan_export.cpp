// A scan export (plain, gzip or zstd), read whole and in blocks of a size
// the first byte picks, so that tokens split between blocks are met too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ScanExport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace foldwise;
  if (size == 0) return 0;
  const size_t blockSize = data[0] % 17;  // 0: all at once
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    (void)ReadExport(bytes, "fuzz", blockSize);
  } catch (const EExportError&) {
  }
  return 0;
}
