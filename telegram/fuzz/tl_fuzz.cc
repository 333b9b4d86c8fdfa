// Arbitrary bytes as a TL object, a function, a vector and an MTProto
// service message: every outcome must be a value or a vantor::Error.
#include <cstddef>
#include <cstdint>

#include "telegram/tl/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantor;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  try {
    tl::Reader r(in);
    auto obj = tl::readObject(r);
    // What was read must write back without trouble.
    (void)obj->serialize();
  } catch (const Error&) {
  }
  try {
    tl::Reader r(in);
    (void)tl::readFunction(r);
  } catch (const Error&) {
  }
  try {
    tl::Reader r(in);
    (void)tl::fn::users_getUsers::readResult(r);
  } catch (const Error&) {
  }
  try {
    tl::Reader r(in);
    (void)tl::fn::upload_getFile::readResult(r);
  } catch (const Error&) {
  }
  return 0;
}
