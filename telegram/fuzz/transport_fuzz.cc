// Arbitrary bytes as the start of a client connection (server side) and as
// a stream of framed packets (client side), in two chunks.
#include <cstddef>
#include <cstdint>

#include "telegram/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantor;
  using namespace vantor::telegram;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t cut = size / 2;
  try {
    TransportDetector d;
    auto f = d.feed(in.substr(0, cut));
    if (!f) f = d.feed(in.substr(cut));
    else (void)f->decode(in.substr(cut));
    if (f) (void)f->decode({});
  } catch (const Error&) {
  }
  for (FramingKind k : {FramingKind::Abridged, FramingKind::Intermediate, FramingKind::PaddedIntermediate,
                        FramingKind::Full}) {
    try {
      auto f = Framing::client(k, false);
      (void)f->decode(in.substr(0, cut));
      for (auto& p : f->decode(in.substr(cut))) (void)trimPadding(p);
    } catch (const Error&) {
    }
  }
  return 0;
}
