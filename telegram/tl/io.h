// The TL wire runtime: a Writer that appends TL-encoded values and a Reader
// that decodes them with every read checked against the end of its buffer.
//
// How the generated types (<telegram/tl/types.h>) use this:
//
//   Constructing and serialising. Every constructor of the schema is a struct
//   in vantor::tl named after it, dots replaced by '_' (`inputPeerUser`,
//   `storage_fileUnknown`); every abstract type is a base struct with the
//   type's name (`InputPeer`, `storage_FileType`); functions live in
//   vantor::tl::fn (`fn::messages_getHistory`). Fields keep their schema
//   names (a C++ keyword or a clash gets a trailing '_'). Field types:
//     int → int32_t, long → int64_t, double, string/bytes → std::string,
//     int128/int256 → Int128/Int256, Bool and `true` flags → bool,
//     Vector<T> → std::vector<T>, an object → std::shared_ptr<Type>.
//   Conditional fields (flags.N?T) are std::optional<T>, or a null pointer
//   for objects, or plain bool for `true` flags. The `flags` words are not
//   stored: writing computes them from which conditional fields are set, so
//   they can never disagree with the fields.
//
//     auto peer = std::make_shared<tl::inputPeerUser>();
//     peer->user_id = 1; peer->access_hash = 2;
//     tl::Writer w;
//     peer->write(w);            // boxed: constructor id, then the fields
//     peer->writeBare(w);        // bare: fields only
//
//   Parsing. `readObject` (any constructor) and `readFunction` (any
//   function) read a boxed value by its constructor id; a field of type T
//   is read by `readValue(reader, std::shared_ptr<T>&)`, which accepts only
//   T's constructors. `gzip_packed` is unpacked transparently wherever a
//   boxed object or vector is expected. A function's answer is read with
//   `F::readResult(reader)`, typed as `F::ReturnType`.
//
//     tl::Reader r(bytes);
//     std::shared_ptr<tl::Object> obj = tl::readObject(r);
//     if (auto* user = tl::as<tl::inputPeerUser>(obj)) { ... }   // downcast
//     switch (obj->tlId()) { case tl::inputPeerUser::ID: ... }
//
//   Malformed input (truncated, unknown or unexpected constructor, over-long
//   vectors, nesting deeper than Reader::kMaxDepth, bad gzip) throws
//   vantor::Error; it never reads past the buffer. `tl::parse` wraps that
//   into a Result for callers that prefer one.
//
// Not thread-safe; a Reader or Writer belongs to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantor::tl {

using Int128 = std::array<uint8_t, 16>;
using Int256 = std::array<uint8_t, 32>;

// Constructor ids the runtime itself needs.
inline constexpr uint32_t kVectorId = 0x1cb5c415;
inline constexpr uint32_t kBoolTrueId = 0x997275b5;
inline constexpr uint32_t kBoolFalseId = 0xbc799737;
inline constexpr uint32_t kGzipPackedId = 0x3072cfa1;
inline constexpr uint32_t kRpcResultId = 0xf35c6d01;
inline constexpr uint32_t kRpcErrorId = 0x2144ca19;
inline constexpr uint32_t kMsgContainerId = 0x73f1f8dc;
inline constexpr uint32_t kMsgCopyId = 0xe06046b2;

// Upper bound on what a gzip_packed body may inflate to. Telegram's largest
// answers (a file part, a long difference) stay far below it; anything
// bigger is treated as hostile.
inline constexpr size_t kMaxGunzipSize = 64u << 20;

// Throws the decode error used everywhere in TL parsing.
[[noreturn]] void decodeError(const char* what);

class Writer {
 public:
  Writer() = default;
  // `reserve`: bytes to allocate up front. `headroom`: bytes left zeroed at
  // the front for a header written later (the encrypted message header), so
  // a large body never needs moving to make room for it.
  explicit Writer(size_t reserve, size_t headroom = 0);

  void u32(uint32_t v) { put(&v, 4); }
  void i32(int32_t v) { put(&v, 4); }
  void i64(int64_t v) { put(&v, 8); }
  void u64(uint64_t v) { put(&v, 8); }
  void f64(double v) { put(&v, 8); }
  void int128(const Int128& v) { put(v.data(), v.size()); }
  void int256(const Int256& v) { put(v.data(), v.size()); }
  void boolean(bool v) { u32(v ? kBoolTrueId : kBoolFalseId); }
  // TL string/bytes: length prefix (1 byte, or 0xfe and 3 bytes from 254),
  // the data, zero padding to a multiple of 4.
  void bytes(std::string_view v);
  void raw(const void* data, size_t size) { put(data, size); }
  void vectorHeader(uint32_t count) {
    u32(kVectorId);
    u32(count);
  }

  const std::string& buffer() const { return m_buf; }
  std::string& buffer() { return m_buf; }
  std::string take() { return std::move(m_buf); }
  size_t size() const { return m_buf.size(); }

 private:
  void put(const void* data, size_t size) { m_buf.append(static_cast<const char*>(data), size); }
  std::string m_buf;
};

class Reader {
 public:
  static constexpr int kMaxDepth = 96;

  Reader(const void* data, size_t size, int depth = 0)
      : m_p(static_cast<const uint8_t*>(data)), m_end(m_p + size), m_depth(depth) {}
  explicit Reader(std::string_view data, int depth = 0) : Reader(data.data(), data.size(), depth) {}

  uint32_t u32() { return get<uint32_t>(); }
  int32_t i32() { return get<int32_t>(); }
  int64_t i64() { return get<int64_t>(); }
  uint64_t u64() { return get<uint64_t>(); }
  double f64() { return get<double>(); }
  Int128 int128() { return get<Int128>(); }
  Int256 int256() { return get<Int256>(); }
  bool boolean();
  std::string bytes() { return std::string(bytesView()); }
  // A view into the reader's buffer; valid while that buffer lives.
  std::string_view bytesView();
  std::string_view raw(size_t size);
  uint32_t peekU32() const;
  // Reads a vector's count after its id has been read, refusing counts that
  // could not fit in what is left (each element takes at least 4 bytes).
  uint32_t vectorCount();
  // Reads the body of a gzip_packed whose id has been read, inflated.
  std::string gunzipBody();

  size_t remaining() const { return static_cast<size_t>(m_end - m_p); }
  bool atEnd() const { return m_p == m_end; }
  const uint8_t* position() const { return m_p; }
  int depth() const { return m_depth; }

  // Counts nesting for the lifetime of one nested object.
  class Nest {
   public:
    explicit Nest(Reader& r) : m_r(r) {
      if (++m_r.m_depth > kMaxDepth) decodeError("nesting too deep");
    }
    ~Nest() { --m_r.m_depth; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Reader& m_r;
  };

 private:
  template <typename T>
  T get() {
    if (remaining() < sizeof(T)) decodeError("truncated");
    T v;
    std::memcpy(&v, m_p, sizeof(T));
    m_p += sizeof(T);
    return v;
  }
  const uint8_t* m_p;
  const uint8_t* m_end;
  int m_depth;
};

// Base of every generated constructor and function.
struct Object {
  virtual ~Object() = default;
  virtual uint32_t tlId() const = 0;
  virtual const char* tlName() const = 0;
  virtual void writeBare(Writer& w) const = 0;
  virtual void readBare(Reader& r) = 0;
  void write(Writer& w) const {
    w.u32(tlId());
    writeBare(w);
  }
  std::string serialize() const {
    Writer w;
    write(w);
    return w.take();
  }
  // Reads any constructor of the schema (generated).
  static void readBoxed(Reader& r, std::shared_ptr<Object>& v);
};

// Base of every generated function (an RPC query).
struct Function : Object {
  // Reads any function of the schema (generated).
  static void readBoxed(Reader& r, std::shared_ptr<Function>& v);
};

// Downcast by constructor id: the object as T, or null when it is another
// constructor (or null).
template <typename T, typename P>
T* as(const std::shared_ptr<P>& p) {
  return p && p->tlId() == T::ID ? static_cast<T*>(p.get()) : nullptr;
}
template <typename T, typename P>
std::shared_ptr<T> asShared(const std::shared_ptr<P>& p) {
  return p && p->tlId() == T::ID ? std::static_pointer_cast<T>(p) : nullptr;
}

// gzip_packed: deflates `data` and returns the boxed gzip_packed object.
std::string gzipPacked(std::string_view data);
// Raw gzip helpers (a gzip stream, as gzip_packed carries).
std::string gzipCompress(std::string_view data);
std::string gzipDecompress(std::string_view data, size_t limit = kMaxGunzipSize);

// ---- value codecs used by the generated code --------------------------------
//
// Codec<T> reads and writes one field type. A class template rather than an
// overload set: with thousands of generated types, overload resolution over
// one function per type makes every translation unit crawl.

template <typename T>
struct Codec;

template <typename T>
void readValue(Reader& r, T& v) {
  Codec<T>::read(r, v);
}
template <typename T>
void writeValue(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

template <>
struct Codec<int32_t> {
  static void read(Reader& r, int32_t& v) { v = r.i32(); }
  static void write(Writer& w, int32_t v) { w.i32(v); }
};
template <>
struct Codec<int64_t> {
  static void read(Reader& r, int64_t& v) { v = r.i64(); }
  static void write(Writer& w, int64_t v) { w.i64(v); }
};
template <>
struct Codec<double> {
  static void read(Reader& r, double& v) { v = r.f64(); }
  static void write(Writer& w, double v) { w.f64(v); }
};
template <>
struct Codec<bool> {
  static void read(Reader& r, bool& v) { v = r.boolean(); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};
template <>
struct Codec<std::string> {
  static void read(Reader& r, std::string& v) { v = r.bytes(); }
  static void write(Writer& w, const std::string& v) { w.bytes(v); }
};
template <>
struct Codec<Int128> {
  static void read(Reader& r, Int128& v) { v = r.int128(); }
  static void write(Writer& w, const Int128& v) { w.int128(v); }
};
template <>
struct Codec<Int256> {
  static void read(Reader& r, Int256& v) { v = r.int256(); }
  static void write(Writer& w, const Int256& v) { w.int256(v); }
};
// A boxed object: each generated type declares its own static readBoxed,
// which accepts only that type's constructors.
template <typename X>
struct Codec<std::shared_ptr<X>> {
  static void read(Reader& r, std::shared_ptr<X>& v) { X::readBoxed(r, v); }
  static void write(Writer& w, const std::shared_ptr<X>& v) {
    if (!v) decodeError("required object missing");
    v->write(w);
  }
};
template <typename T>
struct Codec<std::vector<T>> {
  static void read(Reader& r, std::vector<T>& v) {
    uint32_t id = r.u32();
    if (id == kGzipPackedId) {
      std::string inner = r.gunzipBody();
      Reader ir(inner, r.depth() + 1);
      read(ir, v);
      return;
    }
    if (id != kVectorId) decodeError("vector expected");
    uint32_t n = r.vectorCount();
    Reader::Nest nest(r);
    v.clear();
    v.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      T e{};
      Codec<T>::read(r, e);
      v.push_back(std::move(e));
    }
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.vectorHeader(static_cast<uint32_t>(v.size()));
    for (const auto& e : v) Codec<T>::write(w, e);
  }
};

// A bare vector (lower-case `vector<T>`): count, then the elements, boxed
// or (bareElements) bare elements of one constructor.
template <bool BareElements, typename T>
void writeBareVector(Writer& w, const std::vector<T>& v) {
  w.u32(static_cast<uint32_t>(v.size()));
  for (const auto& e : v) {
    if constexpr (BareElements) {
      if (!e) decodeError("required object missing");
      e->writeBare(w);
    } else {
      Codec<T>::write(w, e);
    }
  }
}
template <bool BareElements, typename T>
void readBareVector(Reader& r, std::vector<T>& v) {
  uint32_t n = r.vectorCount();
  Reader::Nest nest(r);
  v.clear();
  v.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    T e{};
    if constexpr (BareElements) {
      e = std::make_shared<typename T::element_type>();
      e->readBare(r);
    } else {
      Codec<T>::read(r, e);
    }
    v.push_back(std::move(e));
  }
}

// Any constructor / any function of the schema, boxed.
inline std::shared_ptr<Object> readObject(Reader& r) {
  std::shared_ptr<Object> v;
  Object::readBoxed(r, v);
  return v;
}
inline std::shared_ptr<Function> readFunction(Reader& r) {
  std::shared_ptr<Function> v;
  Function::readBoxed(r, v);
  return v;
}
// The schema name of a constructor or function id, or null when unknown.
const char* constructorName(uint32_t id);

// Parses `data` as one boxed object that must fill it exactly.
template <typename T = Object>
vantor::Result<std::shared_ptr<T>> parse(std::string_view data) {
  try {
    Reader r(data);
    std::shared_ptr<T> out;
    readValue(r, out);
    if (!r.atEnd()) decodeError("trailing bytes");
    return out;
  } catch (const vantor::Error& e) {
    return e;
  }
}

}  // namespace vantor::tl
