// Version map files: inflating arbitrary bytes and building an index from
// whatever text comes out.
#include <cstdint>
#include <string>

#include "cacheproxy/cache_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string stream(reinterpret_cast<const char*>(data), size);
  try {
    cacheproxy::InflateVersionMap(stream);
  } catch (const cacheproxy::VersionMapError&) {
    return 0;
  }
  auto table = cacheproxy::VersionTable::Build({stream});
  for (std::string_view line : cacheproxy::SplitMapLines(stream)) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (auto key = cacheproxy::ParseKey(line.substr(0, eq)); key && !table->Find(*key)) __builtin_trap();
  }
  return 0;
}
