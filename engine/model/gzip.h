// gzip for the documents the engine keeps in the channel (shared documents
// and the tree snapshot). Pure functions over byte strings; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::engine {

// Decompressed documents larger than this are refused: the bytes come from
// the channel, and a small gzip can expand without bound.
inline constexpr size_t kMaxDocumentBytes = size_t(512) << 20;

// A gzip member (RFC 1952) of `data`.
std::string gzipCompress(std::string_view data);

// The contents of the gzip data `data` (concatenated members are joined);
// nothing when it is not gzip, is damaged or expands beyond `maxBytes`.
std::optional<std::string> gunzip(std::string_view data, size_t maxBytes = kMaxDocumentBytes);

// A stored document: gzip when it starts with the bytes 1F 8B (then
// decompressed), otherwise plain text taken as it is.
std::optional<std::string> decodeDocument(std::string_view bytes, size_t maxBytes = kMaxDocumentBytes);

}  // namespace vantor::engine
