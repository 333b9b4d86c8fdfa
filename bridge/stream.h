// Media streams over the bridge: audio and video elements of the page play a
// drive file from
//   GET /__vantor_stream/<token>/arquivo.<ext>
// answered from the engine's block cache (engine/stream_cache.h):
//   Range "bytes=S-", "bytes=S-E"  206 with the bytes from S to the end of the
//                                  1 MiB block holding S (cut at E) and
//                                  Content-Range "bytes S-L/SIZE"
//   Range "bytes=-N"               the same for the last N bytes
//   a start at or past the end     416 with Content-Range "bytes */SIZE"
//   no Range (or one this server
//   does not take: several ranges,
//   another unit, bad syntax)      200 with the whole file, sent block by block
//   a token not registered         404 "não encontrado"
//   a block that cannot be read    502 with the error's text (before any byte;
//                                  a 200 already under way is cut off instead)
// Every answer carries X-Content-Type-Options "nosniff", the
// Content-Security-Policy "default-src 'none'; sandbox", Accept-Ranges
// "bytes" and Cache-Control "no-store"; the Content-Type is the file's when it
// is an audio/… or video/… type and "application/octet-stream" otherwise, so a
// drive file can never be run as a page of this origin.
//
// The server routes the prefix here only after its usual checks (the Host
// header and the session cookie, which the page's media elements send on
// their same-origin requests) and only for GET and HEAD.
//
// Threads: serve() runs on the server's I/O thread and does every cache call
// on the engine's loop. The cache and the loop must outlive the service.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/asio.h"
#include "bridge/command.h"
#include "engine/model/drive_item.h"
#include "engine/transfer/stream_cache.h"

namespace vantor::bridge {

// What a Range header asks of a file of `size` bytes.
struct RangeAsk {
  enum class Kind {
    Whole,          // no Range, or one to ignore: answer the whole file
    Part,           // bytes [start, end) — `end` open for "bytes=S-"
    Unsatisfiable,  // starts at or past the end of the file
  };
  Kind kind = Kind::Whole;
  uint64_t start = 0;
  std::optional<uint64_t> end;  // exclusive, within the file
};

RangeAsk parseRange(std::string_view header, uint64_t size);

// The Content-Type a stream answer may carry for the file type `mime`.
std::string streamContentType(std::string_view mime);

class StreamService {
 public:
  StreamService(engine::StreamCache& cache, asio::any_io_executor engine);

  static bool handles(std::string_view path);

  // Answers `req` on `stream`; returns whether the connection can take
  // another request.
  Task<bool> serve(boost::beast::tcp_stream& stream,
                   const boost::beast::http::request<boost::beast::http::string_body>& req);

 private:
  engine::StreamCache& m_cache;
  asio::any_io_executor m_engine;
};

// Finds a drive item by id for the stream commands; called on the engine's loop.
using ItemLookup = std::function<std::optional<engine::DriveItem>(const std::string& id)>;

// The page's stream commands (all run on the engine's loop):
//   stream_url {id}       → the item's stream address, or null when it cannot
//                           be streamed (unknown id, folder, empty, vault)
//   stream_stats {url}    → {"bytes", "since", "lastAt", "waiting"} or null
//   stream_release {url}  → null; stops the stream's unfinished block reads
// `cache` must outlive the table.
void registerStreamCommands(CommandTable& table, engine::StreamCache& cache, ItemLookup lookup);

}  // namespace vantor::bridge
