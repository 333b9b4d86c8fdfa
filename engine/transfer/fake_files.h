// Test double of FileApi: a channel in memory that records every request,
// checks file references and data centres as Telegram does, and fails on
// demand. Also an UploadIndex over a real DriveIndex, and a runner for
// coroutines on a private loop. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/model/drive_index.h"
#include "engine/transfer/file_api.h"
#include "engine/transfer/upload.h"

namespace vantor::engine::testing {

// Runs `task` to the end on `io` and hands back its value (or throws).
template <typename T>
T runTask(asio::io_context& io, Task<T> task) {
  // The completion handler captures these locals by reference. That holds because io.run() below
  // returns only after the spawned task, and everything it posted, has no work left.
  std::optional<T> value;
  std::exception_ptr error;
  bool finished = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value = std::move(v);
    finished = true;
  });
  // An io_context that ran out of work stays stopped. Without restart(), a second runTask on the
  // same context would return at once without running the task.
  io.restart();
  io.run();
  // A task suspended on something that never fires leaves run() with no work and the task
  // unfinished. This expectation reports that as a test failure.
  EXPECT_TRUE(finished);
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

// Same as the template for tasks with no value: only completion and the exception are recorded.
inline void runTask(asio::io_context& io, Task<void> task) {
  std::exception_ptr error;
  bool finished = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    error = e;
    finished = true;
  });
  io.restart();
  io.run();
  EXPECT_TRUE(finished);
  if (error) std::rethrow_exception(error);
}

// Builds an Error from a Telegram error name alone, e.g. "FILE_MIGRATE_2". The name is given as
// both the first and the last constructor argument, and the middle ones are empty.
inline Error telegramError(const std::string& name) { return Error(name, {}, {}, name); }

// One recorded getFile or getThumbFile call: the document id, the data centre asked (0 meaning
// home), and the offset and limit as passed.
struct GetFileRequest {
  int64_t docId = 0;
  int dc = 0;
  int64_t offset = 0;
  int limit = 0;
};

// One recorded saveFilePart or saveBigFilePart call; bytes is the size of the part as stored.
struct SavedPart {
  int64_t fileId = 0;
  int part = 0;
  int total = -1;  // -1: ordinary part
  size_t bytes = 0;
};

// Holds uploaded parts by file id and part number, documents by id, and messages by id. Sends join
// parts into documents, reads serve slices of the stored bytes, and every request first passes
// through yield, which counts overlap and applies the fault hook.
class FakeFiles final : public FileApi {
 public:
  // One stored document: the remote facts handed to callers, plus the bytes that reads are served
  // from. Tests can change either side on its own.
  struct Doc {
    RemoteDocument remote;
    std::string bytes;  // may be shorter than remote.size (a truncated document)
    std::string fileName;
    std::string thumb;  // the JPEG sent with it
    std::optional<ImageSize> imageSize;
    bool video = false;  // sent with the video attribute
    double duration = 0;
  };
  struct Msg {
    int64_t id = 0;
    std::string caption;
    std::optional<int64_t> docId;
  };

  // home is what homeDc answers and what dc 0 means in getFile and getThumbFile. docDc is given to
  // each document stored from then on.
  int home = 1;
  int docDc = 1;  // data centre of new documents
  std::vector<SavedPart> saved;
  std::vector<GetFileRequest> gets;
  std::vector<Msg> sentOrder;  // messages in the order they were sent
  // inFlight counts requests currently inside yield's wait. maxInFlight is the highest value that
  // count reached, so a test can check how many requests overlapped.
  int inFlight = 0, maxInFlight = 0;
  int documentsCalls = 0;
  std::vector<GetFileRequest> thumbGets;
  std::vector<int64_t> edited, deleted;  // message ids
  std::vector<int> touches;              // data centres
  // Called before each request; a returned Error fails it.
  std::function<std::optional<Error>(const std::string& method)> fault;

  int homeDc() const override { return home; }

  // A part sent twice replaces the earlier bytes but is recorded twice in saved. The map holds one
  // entry per part number, while saved lists every call.
  Task<void> saveFilePart(int64_t fileId, int part, std::string bytes) override {
    co_await yield("upload.saveFilePart");
    m_parts[fileId][part] = std::move(bytes);
    saved.push_back({fileId, part, -1, m_parts[fileId][part].size()});
  }
  Task<void> saveBigFilePart(int64_t fileId, int part, int totalParts, std::string bytes) override {
    co_await yield("upload.saveBigFilePart");
    m_parts[fileId][part] = std::move(bytes);
    saved.push_back({fileId, part, totalParts, m_parts[fileId][part].size()});
  }

  // The request is recorded before yield, so a request failed by the fault hook still shows in
  // gets. Checks run in this order: data centre, reference, alignment. E.g. with home 1 and a
  // document on dc 2, asking dc 0 throws FILE_MIGRATE_2.
  Task<std::string> getFile(const RemoteDocument& document, int dc, int64_t offset, int limit) override {
    gets.push_back({document.id, dc, offset, limit});
    co_await yield("upload.getFile");
    Doc& d = m_docs.at(document.id);
    const int where = dc == 0 ? home : dc;
    if (where != d.remote.dc) throw telegramError("FILE_MIGRATE_" + std::to_string(d.remote.dc));
    if (document.fileReference != d.remote.fileReference) throw telegramError("FILE_REFERENCE_EXPIRED");
    if (offset % limit != 0) throw telegramError("OFFSET_INVALID");
    // Past the stored bytes the answer is empty. A slice near the end comes back shorter than
    // limit, as Telegram answers at the end of a document.
    if (offset >= static_cast<int64_t>(d.bytes.size())) co_return std::string();
    co_return d.bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(limit));
  }

  Task<std::string> getThumbFile(const RemoteDocument& document, std::string thumbType, int dc, int64_t offset,
                                 int limit) override {
    // Like getFile but served from the thumbnail bytes, with no alignment check. A document
    // without a thumbnail, or one asked with another type, answers LOCATION_INVALID.
    thumbGets.push_back({document.id, dc, offset, limit});
    co_await yield("upload.getFile");
    Doc& d = m_docs.at(document.id);
    const int where = dc == 0 ? home : dc;
    if (where != d.remote.dc) throw telegramError("FILE_MIGRATE_" + std::to_string(d.remote.dc));
    if (document.fileReference != d.remote.fileReference) throw telegramError("FILE_REFERENCE_EXPIRED");
    if (thumbType != d.remote.thumbType || d.thumb.empty()) throw telegramError("LOCATION_INVALID");
    if (offset >= static_cast<int64_t>(d.thumb.size())) co_return std::string();
    co_return d.thumb.substr(static_cast<size_t>(offset), static_cast<size_t>(limit));
  }

  // The document is stored only after the yield, so a faulted send stores nothing and creates no
  // message.
  Task<SentMessage> sendDocument(NewDocument document, std::string caption) override {
    co_await yield("messages.sendMedia");
    const int64_t id = storeDocument(document);
    co_return newMessage(std::move(caption), id);
  }

  // On success the message keeps its id and gets the new document and caption. The document it
  // held before stays in m_docs.
  Task<SentMessage> editDocument(int64_t msgId, NewDocument document, std::string caption) override {
    co_await yield("messages.editMessage");
    auto m = m_msgs.find(msgId);
    if (m == m_msgs.end()) throw telegramError("MESSAGE_ID_INVALID");
    // Telegram adds no media to a message that had none.
    if (!m->second.docId) throw telegramError("MEDIA_PREV_INVALID");
    const int64_t id = storeDocument(document);
    m->second.caption = std::move(caption);
    m->second.docId = id;
    edited.push_back(msgId);
    co_return factsOf(m->second);
  }

  // Unknown ids are erased silently and still recorded in deleted, so a test sees every id that
  // was asked for.
  Task<void> deleteMessages(std::vector<int64_t> msgIds) override {
    co_await yield("channels.deleteMessages");
    for (int64_t id : msgIds) {
      m_msgs.erase(id);
      deleted.push_back(id);
    }
  }

  // Recorded before the wait, so a touch that the fault hook fails is still counted.
  Task<void> touch(int dc) override {
    touches.push_back(dc);
    co_await yield("help.getNearestDc");
  }

 private:
  // Joins the parts of document.file in part-number order. The map must hold exactly file.parts
  // entries, numbered 0 to parts-1. E.g. parts 0 and 2 with parts == 2 pass the count check and
  // then fail with FILE_PART_1_MISSING.
  int64_t storeDocument(const NewDocument& document) {
    auto parts = m_parts.find(document.file.id);
    if (parts == m_parts.end() || static_cast<int>(parts->second.size()) != document.file.parts)
      throw telegramError("FILE_PARTS_INVALID");
    std::string bytes;
    for (int i = 0; i < document.file.parts; ++i) {
      auto p = parts->second.find(i);
      if (p == parts->second.end()) throw telegramError("FILE_PART_" + std::to_string(i) + "_MISSING");
      bytes += p->second;
    }
    Doc d;
    // Ids come from m_nextDoc upward. Each document gets a fixed access hash, the reference
    // "ref-1" until expireReferences, the size of the joined bytes and the current docDc.
    d.remote = RemoteDocument{m_nextDoc++, 77, "ref-1", static_cast<int64_t>(bytes.size()), docDc, document.mime, false};
    d.bytes = std::move(bytes);
    d.fileName = document.fileName;
    if (document.thumb) {
      auto thumb = m_parts.find(document.thumb->id);
      if (thumb == m_parts.end() || static_cast<int>(thumb->second.size()) != document.thumb->parts)
        throw telegramError("FILE_PARTS_INVALID");
      // Thumbnail parts are joined in part-number order, since the inner map is sorted by key.
      for (auto& [k, part] : thumb->second) d.thumb += part;
      d.remote.hasThumb = true;
      d.remote.thumbType = "m";
    }
    d.imageSize = document.imageSize;
    d.video = document.video;
    d.duration = document.duration;
    const int64_t id = d.remote.id;
    m_docs[id] = std::move(d);
    return id;
  }

 public:

  Task<SentMessage> sendText(std::string text) override {
    co_await yield("messages.sendMessage");
    co_return newMessage(std::move(text), std::nullopt);
  }

  // Points a new message at the same stored document. The reference the caller holds must match
  // the current one, so after expireReferences an old copy fails until it is read again.
  Task<SentMessage> resendDocument(const RemoteDocument& document, std::string caption) override {
    co_await yield("messages.sendMedia");
    auto it = m_docs.find(document.id);
    if (it == m_docs.end()) throw telegramError("MEDIA_EMPTY");
    if (document.fileReference != it->second.remote.fileReference) throw telegramError("FILE_REFERENCE_EXPIRED");
    co_return newMessage(std::move(caption), document.id);
  }

  // documentsCalls counts calls before the yield, faulted ones included. Unknown ids and messages
  // without a document are left out of the answer.
  Task<std::map<int64_t, RemoteDocument>> documents(std::vector<int64_t> msgIds) override {
    ++documentsCalls;
    co_await yield("channels.getMessages");
    std::map<int64_t, RemoteDocument> out;
    for (int64_t id : msgIds) {
      auto m = m_msgs.find(id);
      if (m != m_msgs.end() && m->second.docId) out[id] = m_docs.at(*m->second.docId).remote;
    }
    co_return out;
  }

  // Unknown ids are skipped, so the answer can be shorter than msgIds.
  Task<std::vector<MessageFacts>> messages(std::vector<int64_t> msgIds) override {
    co_await yield("channels.getMessages");
    std::vector<MessageFacts> out;
    for (int64_t id : msgIds) {
      auto m = m_msgs.find(id);
      if (m != m_msgs.end()) out.push_back(factsOf(m->second).facts);
    }
    co_return out;
  }

  // Telegram side changes.
  // Another device's edit of a message's caption.
  void setCaption(int64_t msgId, std::string caption) { m_msgs.at(msgId).caption = std::move(caption); }
  const std::string& captionOf(int64_t msgId) const { return m_msgs.at(msgId).caption; }
  // These helpers expect the message to exist and to hold a document; at() throws otherwise.
  void setAudio(int64_t msgId, AudioFacts audio) { m_docs.at(*m_msgs.at(msgId).docId).remote.audio = audio; }
  void setThumb(int64_t msgId, std::string type, std::string bytes) {
    Doc& d = m_docs.at(*m_msgs.at(msgId).docId);
    d.remote.thumbType = std::move(type);
    // An empty type means no thumbnail, and hasThumb follows it.
    d.remote.hasThumb = !d.remote.thumbType.empty();
    d.thumb = std::move(bytes);
  }
  void expireReferences() {
    // Each document gets a new, distinct reference; the counter starts past the one given to fresh
    // documents. Any RemoteDocument read before this call now fails with FILE_REFERENCE_EXPIRED.
    for (auto& [id, d] : m_docs) d.remote.fileReference = "ref-" + std::to_string(++m_refs);
  }
  void moveDocuments(int dc) {
    // Afterwards, getFile on the old data centre answers FILE_MIGRATE with the new one.
    for (auto& [id, d] : m_docs) d.remote.dc = dc;
  }
  // Shortens the served bytes but not remote.size, so reads find fewer bytes than the document
  // claims.
  void truncate(int64_t msgId, size_t keep) { m_docs.at(*m_msgs.at(msgId).docId).bytes.resize(keep); }
  // Removes the message only; its document stays stored.
  void deleteMessage(int64_t msgId) { m_msgs.erase(msgId); }
  // Null when the message is gone or holds no document.
  const Doc* docOfMessage(int64_t msgId) const {
    auto m = m_msgs.find(msgId);
    if (m == m_msgs.end() || !m->second.docId) return nullptr;
    return &m_docs.at(*m->second.docId);
  }
  size_t savedBytes() const {
    size_t n = 0;
    for (auto& p : saved) n += p.bytes;
    return n;
  }

 private:
  // Lets other requests run meanwhile (so requests overlap as on a network)
  // and applies the fault hook.
  Task<void> yield(const std::string& method) {
    // The three posts let other ready coroutines run in between, so requests started together
    // interleave and inFlight can rise above one.
    ++inFlight;
    maxInFlight = std::max(maxInFlight, inFlight);
    auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < 3; ++i) co_await asio::post(executor, asio::use_awaitable);
    --inFlight;
    // The fault hook runs after the wait and after inFlight is lowered, so a failed request still
    // waited its turn and the count stays balanced.
    if (fault)
      if (auto e = fault(method)) throw *e;
  }

  // Message ids count up from m_nextMsg. The copy in m_msgs and the one in sentOrder are separate,
  // so later edits change m_msgs but not sentOrder.
  SentMessage newMessage(std::string caption, std::optional<int64_t> docId) {
    Msg m{m_nextMsg++, std::move(caption), docId};
    m_msgs[m.id] = m;
    sentOrder.push_back(m);
    return factsOf(m);
  }

  // date is a fixed value, so facts compare equal across runs. Media, size, thumbnail flag and
  // document are set only for a message holding a document.
  SentMessage factsOf(const Msg& m) const {
    const std::optional<int64_t>& docId = m.docId;
    SentMessage s;
    s.facts.id = m.id;
    s.facts.text = m.caption;
    s.facts.date = 1700000000;
    if (docId) {
      s.facts.media = MessageMedia::Document;
      s.facts.docSize = m_docs.at(*docId).remote.size;
      s.facts.hasThumb = m_docs.at(*docId).remote.hasThumb;
      s.document = m_docs.at(*docId).remote;
    }
    return s;
  }

  // Uploaded parts, by file id and then part number; nothing removes them.
  std::map<int64_t, std::map<int, std::string>> m_parts;
  std::map<int64_t, Doc> m_docs;
  std::map<int64_t, Msg> m_msgs;
  int64_t m_nextDoc = 5000, m_nextMsg = 10;
  int m_refs = 1;
};

// The real index, fed with what the fake channel confirmed.
class MemoryIndex final : public UploadIndex {
 public:
  std::vector<DriveItem> items() const override { return index.items(); }
  // Linear search over the index's items, answering the first with a matching id.
  std::optional<DriveItem> item(const std::string& id) const override {
    for (auto& i : index.items())
      if (i.id == id) return i;
    return std::nullopt;
  }
  void ingest(const MessageFacts& message) override {
    // Messages for which messageInfoOf answers nothing are not ingested.
    if (auto info = messageInfoOf(message)) index.ingest(*info);
  }
  void remove(const std::vector<int64_t>& msgIds) override { index.remove(msgIds); }
  DriveIndex index;
};

// Sleeps that only record what was asked.
struct RecordedSleeps {
  std::vector<int64_t> ms;
  // The returned function captures this, so the RecordedSleeps must outlive it. It returns at once
  // without waiting, throwing first if signal is already cancelled; a cancelled call records
  // nothing.
  SleepFn fn() {
    return [this](std::chrono::milliseconds d, const CancelSignal& signal) -> Task<void> {
      signal.throwIfCancelled();
      ms.push_back(d.count());
      co_return;
    };
  }
};

// Deterministic content: byte i is a mix of i, so a shifted or repeated
// range never matches.
inline std::string pattern(size_t size, uint32_t seed = 1) {
  std::string s(size, '\0');
  // Xorshift: each byte is the low 8 bits of the state after three shift-xor steps, starting from
  // the scaled seed. A seed of 0 keeps the state at zero and gives all zero bytes.
  uint32_t x = seed * 2654435761u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

}  // namespace vantor::engine::testing
