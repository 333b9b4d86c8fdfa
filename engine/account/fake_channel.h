// In-memory stand-ins for the storage channel and the account's channel
// directory, for tests of the engine objects above them. Test-only header.
//
// FakeChannel keeps the channel's messages with a pts history, so several
// devices (engines) can share one channel and agree through differences.
// Single-threaded, like the loop the engine runs on.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/asio.h"
#include "base/error.h"
#include "engine/account/channel_api.h"
#include "engine/account/channel_finder.h"

namespace vantor::engine {

// A storage channel in memory with a pts history, shared by several
// devices (SyncEngine instances).
class FakeChannel : public ChannelApi {
 public:
  // One step of the pts history. Each change to the channel gets the next pts. A deletion of
  // several messages is a single event that carries all their ids.
  struct Event {
    int64_t pts;
    enum class Kind { New, Edit, Delete } kind;
    std::vector<int64_t> ids;
  };

  // Compared with m_pts minus the caller's pts. With the default, a caller at pts 5 while the
  // channel is at 10006 gets TooLong, because 10001 > 10000.
  int64_t tooLongAfter = 10000;  // wider differences answer "too long"
  // Makes editCaption and replaceDocument throw MESSAGE_ID_INVALID.
  bool failEdits = false;
  bool failSends = false;  // sendText and resendDocument
  bool failDocuments = false;  // sendDocument
  // Counts every sendDocument call, including the ones failDocuments turns into errors.
  int documentSends = 0;
  std::function<void()> duringHistory;  // runs once while a full scan reads
  // Counted on each history call that gets past failHistory. duringHistory fires on the call that
  // finds this count at 1, which is the second call on a fresh fake.
  int historyCalls = 0;

  // Adds a message with the next id and records a New event for it. Non-empty bytes make it a
  // document whose docSize is the byte count. A zero date becomes a fixed default timestamp, so
  // tests that don't care about dates still get a non-zero one.
  int64_t post(std::string text, std::string bytes = {}, bool service = false, int64_t date = 0) {
    MessageFacts m;
    m.id = m_nextId++;
    m.text = std::move(text);
    m.service = service;
    m.date = date ? date : 1'700'000'000;
    if (!bytes.empty()) {
      m.media = MessageMedia::Document;
      m.docSize = int64_t(bytes.size());
      m_docs[m.id] = std::move(bytes);
    }
    m_messages[m.id] = m;
    event(Event::Kind::New, {m.id});
    return m.id;
  }
  // A file sent from a Telegram app: a document (with `document`'s
  // attributes) or, with `photo`, a photo; `forwardDate` (seconds) marks a
  // forward.
  int64_t postReceived(std::string bytes, ReceivedDocument document, std::string text = {}, int64_t forwardDate = 0,
                       bool photo = false, int64_t date = 0) {
    // Goes through post first, so the message already has its id, bytes and New event before its
    // received-form details are set.
    const int64_t id = post(std::move(text), std::move(bytes), false, date);
    MessageFacts& m = m_messages.at(id);
    m.forwarded = forwardDate != 0;
    // A photo's bytes are served only by downloadPhoto. They move out of m_docs, so download
    // returns empty and docSize is zero.
    if (photo) {
      m.media = MessageMedia::Photo;
      m.docSize = 0;
      m_photos[id] = std::move(m_docs.at(id));
      m_docs.erase(id);
    } else {
      // The document's reported size follows the bytes actually stored, whatever the caller put in
      // it.
      document.size = m.docSize;
    }
    // A snapshot for receivedMessages, which replaces these facts with the current message, so
    // later edits still show.
    m_received[id] = ReceivedMessage{m, forwardDate, photo ? ReceivedDocument{} : std::move(document)};
    return id;
  }
  // A message with other media (a sticker, an animation), as Telegram shows it.
  int64_t postMedia(MessageFacts facts) {
    // The caller's facts are kept except the id, which the fake assigns from the same counter as
    // post.
    facts.id = m_nextId++;
    if (!facts.date) facts.date = 1'700'000'000;
    m_messages[facts.id] = facts;
    event(Event::Kind::New, {facts.id});
    return facts.id;
  }
  // The id must exist, since at() throws std::out_of_range otherwise. Each edit is its own Edit
  // event with the next pts.
  void edit(int64_t id, std::string text) {
    m_messages.at(id).text = std::move(text);
    event(Event::Kind::Edit, {id});
  }
  // Ids the map does not hold are skipped by the erase but still listed in the single Delete
  // event.
  void erase(std::vector<int64_t> ids) {
    for (int64_t id : ids) m_messages.erase(id);
    event(Event::Kind::Delete, ids);
  }
  const std::map<int64_t, MessageFacts>& all() const { return m_messages; }
  int64_t pts() const { return m_pts; }
  std::optional<int64_t> pinned() const { return m_pinned; }

  int64_t channelId() const override { return 777; }
  Task<int64_t> currentPts() override { co_return m_pts; }

  // Replays events after `pts`, at most `limit` of them. For example, with events at pts 3, 4 and
  // 5, pts 2 and limit 2: events 3 and 4 are taken, and event 5 meets the limit. The result is a
  // Slice with pts 4 that is not final. A caller at or beyond m_pts gets the current pts back with
  // nothing in it.
  Task<ChannelDifference> difference(int64_t pts, int limit) override {
    ChannelDifference d;
    if (m_pts - pts > tooLongAfter) {
      d.kind = ChannelDifference::Kind::TooLong;
      co_return d;
    }
    d.pts = pts;
    int taken = 0;
    for (const Event& e : m_events) {
      if (e.pts <= pts) continue;
      if (taken == limit) {
        d.final = false;
        break;
      }
      ++taken;
      d.kind = ChannelDifference::Kind::Slice;
      d.pts = e.pts;
      for (int64_t id : e.ids) {
        auto it = m_messages.find(id);
        // Delete events report their ids even though the messages are gone. New and Edit events
        // for messages deleted since are left out, so a caller catching up sees only the delete.
        if (e.kind == Event::Kind::Delete)
          d.deletedMessages.push_back(id);
        else if (it != m_messages.end())
          (e.kind == Event::Kind::New ? d.newMessages : d.editedMessages).push_back(it->second);
      }
    }
    // Nothing was taken, so the answer carries the channel's current pts.
    if (d.kind == ChannelDifference::Kind::Empty) d.pts = m_pts;
    co_return d;
  }

  // Walks the map from the highest id down. A zero beforeId starts at the newest message, and
  // otherwise only ids below beforeId are returned, newest first.
  Task<std::vector<MessageFacts>> history(int64_t beforeId, int limit) override {
    if (failHistory) throw Error("CHANNEL_INVALID", {}, {}, "CHANNEL_INVALID");
    if (historyCalls++ == 1 && duringHistory) duringHistory();
    std::vector<MessageFacts> out;
    for (auto it = m_messages.rbegin(); it != m_messages.rend() && int(out.size()) < limit; ++it)
      if (beforeId == 0 || it->first < beforeId) out.push_back(it->second);
    co_return out;
  }

  // Answers in ascending id order, whatever order the ids came in. Ids of messages that no longer
  // exist are left out.
  Task<std::vector<MessageFacts>> messages(std::vector<int64_t> ids) override {
    std::vector<MessageFacts> out;
    std::sort(ids.begin(), ids.end());
    for (int64_t id : ids)
      if (auto it = m_messages.find(id); it != m_messages.end()) out.push_back(it->second);
    co_return out;
  }

  // Throws when failEdits is set or the message is gone. An accepted edit becomes an Edit event
  // through edit().
  Task<MessageFacts> editCaption(int64_t msgId, std::string caption) override {
    auto it = m_messages.find(msgId);
    if (failEdits || it == m_messages.end()) throw Error("MESSAGE_ID_INVALID", {}, {}, "MESSAGE_ID_INVALID");
    // The same text is refused, as the server refuses an edit that changes nothing.
    if (it->second.text == caption) throw Error("MESSAGE_NOT_MODIFIED", {}, {}, "MESSAGE_NOT_MODIFIED");
    edit(msgId, caption);
    co_return m_messages.at(msgId);
  }

  // The attempt is counted before the failure switch is checked.
  Task<MessageFacts> sendDocument(OutgoingDocument document, std::string caption) override {
    ++documentSends;
    if (failDocuments) throw Error("FILE_PARTS_INVALID", {}, {}, "FILE_PARTS_INVALID");
    const int64_t id = post(std::move(caption), std::move(document.bytes));
    co_return m_messages.at(id);
  }

  // Swaps the stored bytes and size in place, then lets edit() set the caption. The change is
  // recorded as one Edit event, not a delete and a new message.
  Task<MessageFacts> replaceDocument(int64_t msgId, OutgoingDocument document, std::string caption) override {
    auto it = m_messages.find(msgId);
    if (failEdits || it == m_messages.end()) throw Error("MESSAGE_ID_INVALID", {}, {}, "MESSAGE_ID_INVALID");
    it->second.docSize = int64_t(document.bytes.size());
    it->second.media = MessageMedia::Document;
    m_docs[msgId] = std::move(document.bytes);
    edit(msgId, std::move(caption));
    co_return m_messages.at(msgId);
  }

  // Records the batch before erase takes the vector by move.
  Task<void> deleteMessages(std::vector<int64_t> ids) override {
    deleted.push_back(ids);
    erase(std::move(ids));
    co_return;
  }

  // Empty for messages without document bytes, which includes photos and plain text.
  Task<std::string> download(int64_t msgId) override { co_return m_docs.count(msgId) ? m_docs.at(msgId) : ""; }
  Task<std::optional<int64_t>> pinnedId() override { co_return m_pinned; }
  Task<MessageFacts> sendText(std::string text) override {
    if (failSends) throw Error("CHANNEL_INVALID", {}, {}, "CHANNEL_INVALID");
    const int64_t id = post(std::move(text));
    co_return m_messages.at(id);
  }
  // Needs an existing message with a non-zero docSize. The copy is a new message with the next id
  // and its own New event, and it keeps the original's thumbnail flag.
  Task<MessageFacts> resendDocument(int64_t msgId, std::string caption) override {
    auto it = m_messages.find(msgId);
    if (failSends || it == m_messages.end() || it->second.docSize == 0)
      throw Error("MEDIA_EMPTY", {}, {}, "MEDIA_EMPTY");
    const int64_t id = post(std::move(caption), m_docs.at(msgId));
    m_messages.at(id).hasThumb = it->second.hasThumb;
    co_return m_messages.at(id);
  }
  // Pinning also posts a service message, as the real channel does. That message's id is the only
  // entry returned, and its New event advances pts.
  Task<std::vector<int64_t>> pin(int64_t msgId) override {
    m_pinned = msgId;
    std::vector<int64_t> notices(1, post("pinned", {}, true));
    co_return notices;
  }

  // The call is counted before failReceived is checked. Missing ids are skipped, and results come
  // back in ascending id order. Messages posted without postReceived get a default ReceivedMessage
  // around their current facts.
  Task<std::vector<ReceivedMessage>> receivedMessages(std::vector<int64_t> ids) override {
    ++receivedCalls;
    if (failReceived) throw Error("CHANNEL_INVALID", {}, {}, "CHANNEL_INVALID");
    std::vector<ReceivedMessage> out;
    std::sort(ids.begin(), ids.end());
    for (int64_t id : ids) {
      auto it = m_messages.find(id);
      if (it == m_messages.end()) continue;
      ReceivedMessage r;
      if (auto rec = m_received.find(id); rec != m_received.end()) r = rec->second;
      r.facts = it->second;
      out.push_back(std::move(r));
    }
    co_return out;
  }
  Task<std::string> downloadPhoto(int64_t msgId) override {
    co_return m_photos.count(msgId) ? m_photos.at(msgId) : "";
  }

  // One entry per deleteMessages call, holding the ids of that call as given.
  std::vector<std::vector<int64_t>> deleted;
  int receivedCalls = 0;
  bool failReceived = false;  // receivedMessages
  bool failHistory = false;   // history

 private:
  // pts is increased before it is stored, so the first event has pts 1 and m_pts always equals the
  // number of events.
  void event(Event::Kind kind, std::vector<int64_t> ids) { m_events.push_back({++m_pts, kind, std::move(ids)}); }

  std::map<int64_t, MessageFacts> m_messages;
  std::map<int64_t, std::string> m_docs;
  std::map<int64_t, std::string> m_photos;
  std::map<int64_t, ReceivedMessage> m_received;
  std::vector<Event> m_events;
  // Ids start at 1 and are never reused, even after erase.
  int64_t m_nextId = 1;
  int64_t m_pts = 0;
  std::optional<int64_t> m_pinned;
};

class FakeDirectory : public ChannelDirectory {
 public:
  // create inserts new channels at the front, which keeps the newest first.
  std::vector<ChannelRef> dialogs;  // newest first
  std::map<int64_t, std::string> abouts;
  // Read with operator[], so asking about any channel not listed adds a false entry for it.
  std::map<int64_t, bool> aboutFails;
  bool channelFails = false;
  int created = 0;
  int muted = 0;
  int32_t mutedUntil = 0;
  bool muteFails = false;

  // channelFails is checked before the counted failures, so it does not use one of them up. A
  // channel matches only when both its id and its access hash are equal.
  Task<std::optional<ChannelRef>> channel(int64_t id, int64_t accessHash) override {
    if (channelFails) throw Error("CHANNEL_PRIVATE", {}, {}, "CHANNEL_PRIVATE");
    failIfAsked("channel");
    for (const ChannelRef& c : dialogs)
      if (c.id == id && c.accessHash == accessHash) co_return c;
    co_return std::nullopt;
  }
  // Pages of `pageSize` dialogs; the cursor's message id is where the next
  // page starts. `failures[call]` fails that many calls of "channel",
  // "dialogs" or "about" first with `failure`.
  int pageSize = 100;
  int pagesRead = 0;
  std::map<std::string, int> failures;
  Error failure = Error(std::string("Timeout"), {}, {}, "Timeout");  // a network failure
  // The cursor's messageId is used as an index into dialogs. With 250 dialogs and pageSize 100,
  // the starts are 0, 100 and 200. The first two pages carry a cursor with start + pageSize, which
  // the next call reads back as messageId. The third page holds entries 200 to 249 and has no
  // cursor, since 300 is not below 250.
  Task<DialogPage> dialogPage(std::optional<DialogCursor> after) override {
    failIfAsked("dialogs");
    ++pagesRead;
    const size_t start = after ? static_cast<size_t>(after->messageId) : 0;
    DialogPage page;
    for (size_t i = start; i < dialogs.size() && i < start + static_cast<size_t>(pageSize); ++i)
      page.channels.push_back(dialogs[i]);
    if (start + static_cast<size_t>(pageSize) < dialogs.size())
      page.next = DialogCursor{0, static_cast<int32_t>(start) + pageSize, DialogCursor::Peer::Channel, 0, 0};
    co_return page;
  }
  // Each listed call throws a copy of `failure` until its count reaches zero, and then goes
  // through.
  void failIfAsked(const std::string& call) {
    if (auto it = failures.find(call); it != failures.end() && it->second > 0) {
      --it->second;
      throw failure;
    }
  }
  // A channel without an entry in abouts answers an empty string.
  Task<std::string> about(const ChannelRef& c) override {
    if (aboutFails[c.id]) throw Error("CHANNEL_INVALID");
    failIfAsked("about");
    co_return abouts[c.id];
  }
  // Ids run 9001, 9002 and so on, all with access hash 42. The given about is stored so later
  // about() calls return it.
  Task<ChannelRef> create(std::string title, std::string about) override {
    ++created;
    ChannelRef c{9000 + created, 42, title, true, false, true};
    abouts[c.id] = about;
    dialogs.insert(dialogs.begin(), c);
    co_return c;
  }
  // The count and the time are recorded before muteFails throws, so a test can see the attempt.
  Task<void> mute(const ChannelRef&, int32_t until) override {
    ++muted;
    mutedUntil = until;
    if (muteFails) throw Error("FLOOD_WAIT_5");
    co_return;
  }
};

// A ChannelApi that forwards to a FakeChannel owned elsewhere, so a Drive
// (which owns what it opens) can share one channel with other devices.
class ChannelHandle : public ChannelApi {
 public:
  // Holds only a reference, so the target must outlive the handle. Each method returns the
  // target's Task unchanged.
  explicit ChannelHandle(ChannelApi& target) : m_target(target) {}
  int64_t channelId() const override { return m_target.channelId(); }
  Task<int64_t> currentPts() override { return m_target.currentPts(); }
  Task<ChannelDifference> difference(int64_t pts, int limit) override { return m_target.difference(pts, limit); }
  Task<std::vector<MessageFacts>> history(int64_t beforeId, int limit) override {
    return m_target.history(beforeId, limit);
  }
  Task<std::vector<MessageFacts>> messages(std::vector<int64_t> ids) override {
    return m_target.messages(std::move(ids));
  }
  Task<MessageFacts> editCaption(int64_t msgId, std::string caption) override {
    return m_target.editCaption(msgId, std::move(caption));
  }
  Task<MessageFacts> sendDocument(OutgoingDocument document, std::string caption) override {
    return m_target.sendDocument(std::move(document), std::move(caption));
  }
  Task<MessageFacts> replaceDocument(int64_t msgId, OutgoingDocument document, std::string caption) override {
    return m_target.replaceDocument(msgId, std::move(document), std::move(caption));
  }
  Task<void> deleteMessages(std::vector<int64_t> ids) override { return m_target.deleteMessages(std::move(ids)); }
  Task<std::string> download(int64_t msgId) override { return m_target.download(msgId); }
  Task<std::optional<int64_t>> pinnedId() override { return m_target.pinnedId(); }
  Task<std::vector<int64_t>> pin(int64_t msgId) override { return m_target.pin(msgId); }
  Task<MessageFacts> sendText(std::string text) override { return m_target.sendText(std::move(text)); }
  Task<MessageFacts> resendDocument(int64_t msgId, std::string caption) override {
    return m_target.resendDocument(msgId, std::move(caption));
  }
  Task<std::vector<ReceivedMessage>> receivedMessages(std::vector<int64_t> ids) override {
    return m_target.receivedMessages(std::move(ids));
  }
  Task<std::string> downloadPhoto(int64_t msgId) override { return m_target.downloadPhoto(msgId); }

 private:
  ChannelApi& m_target;
};

}  // namespace vantor::engine
