// The update offer arrives from the network: reading it must never crash,
// and what it offers must be newer than the build it was read for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "services/update_checker.h"

using namespace vantor;
using namespace vantor::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto answer = parseJson(text)) {
    if (auto offer = offerFromJson(*answer)) {
      if (compareVersions(kBuildVersion, offer->versao) >= 0) std::abort();
      auto again = offerFromJson(toJson(*offer));
      if (!again || *again != *offer) std::abort();
    }
  }
  // Any two texts compare, and the other way round gives the opposite.
  const size_t half = size / 2;
  const std::string_view a = text.substr(0, half), b = text.substr(half);
  if (compareVersions(a, b) != -compareVersions(b, a)) std::abort();
  if (compareVersions(a, a) != 0) std::abort();
  return 0;
}
