// Feeds arbitrary bytes to the search language: parsing and highlighting must
// never crash, and every highlight range must lie inside the shown text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "engine/view/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t split = bytes.find('\n');
  std::string_view typed = bytes.substr(0, split);
  std::string_view name = split == std::string_view::npos ? bytes : bytes.substr(split + 1);

  const vantor::engine::SearchQuery q = vantor::engine::parseQuery(typed);
  (void)vantor::engine::scoreName(name, q);
  const std::string shown = vantor::sanitizeUtf8(name);
  const size_t units = vantor::utf16Length(shown);
  size_t last = 0;
  for (const auto& [begin, end] : vantor::engine::highlightRanges(shown, q)) {
    if (begin < last || begin >= end || end > units) __builtin_trap();
    last = end;
  }
  return 0;
}
