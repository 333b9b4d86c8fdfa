/*
 * Tests the adoption helpers at one fixed local time, so generated names do not depend on the
 * clock. It covers naming for each kind and language, agreement of localTimeOf with the C
 * library's mktime, the exact caption JSON, the choice of received folder, the notice text and the
 * delay bounds.
 */
#include "engine/model/received.h"

#include <gtest/gtest.h>

#include <ctime>

namespace vantor::engine {
namespace {

const LocalTime kWhen{2024, 3, 7, 9, 5, 1};

TEST(Received, DocumentNames) {
  struct Case {
    const char* what;
    ReceivedDocument doc;
    const char* name;
  };
  // Starts from an empty document, so each case sets only the attributes it is about.
  auto d = [](auto change) {
    ReceivedDocument doc;
    change(doc);
    return doc;
  };
  // The fallback cases: a voice note whose type matches no extension still ends in ".ogg", and a
  // video in ".mp4", while a plain file gets no extension. An empty file-name attribute counts as
  // having no name.
  const Case cases[] = {
      {"own file name", d([](auto& x) { x.fileName = "relatório.pdf"; x.mime = "application/pdf"; }), "relatório.pdf"},
      {"voice note", d([](auto& x) { x.mime = "audio/ogg"; x.voice = x.audio = true; }), "Áudio 2024-03-07 09.05.01.ogg"},
      {"voice note of unknown type", d([](auto& x) { x.mime = "audio/x-opus"; x.voice = x.audio = true; }),
       "Áudio 2024-03-07 09.05.01.ogg"},
      {"song with performer", d([](auto& x) { x.mime = "audio/mpeg"; x.audio = true; x.performer = "Elis"; x.title = "Águas de Março"; }),
       "Elis - Águas de Março.mp3"},
      {"song without performer", d([](auto& x) { x.mime = "audio/mp4"; x.audio = true; x.title = "Tema"; }), "Tema.m4a"},
      {"audio without title", d([](auto& x) { x.mime = "audio/mpeg"; x.audio = true; }), "Áudio 2024-03-07 09.05.01.mp3"},
      {"video", d([](auto& x) { x.mime = "video/mp4"; x.video = true; }), "Vídeo 2024-03-07 09.05.01.mp4"},
      {"video of other type", d([](auto& x) { x.mime = "video/quicktime"; x.video = true; }), "Vídeo 2024-03-07 09.05.01.mp4"},
      {"jpeg document", d([](auto& x) { x.mime = "image/jpeg"; }), "Arquivo 2024-03-07 09.05.01.jpg"},
      {"unknown", d([](auto& x) { x.mime = "application/x-thing"; }), "Arquivo 2024-03-07 09.05.01"},
      {"empty file name attribute", d([](auto& x) { x.fileName = ""; x.mime = "application/zip"; }), "Arquivo 2024-03-07 09.05.01"},
  };
  for (const Case& c : cases) EXPECT_EQ(receivedDocumentName(c.doc, kWhen), c.name) << c.what;
  EXPECT_EQ(receivedPhotoName(kWhen), "Foto 2024-03-07 09.05.01.jpg");

  // Generated prefixes follow the interface language; a song's title, a
  // file's own name and the photo prefix do not change.
  const ReceivedDocument voice = d([](auto& x) { x.mime = "audio/ogg"; x.voice = x.audio = true; });
  const ReceivedDocument video = d([](auto& x) { x.mime = "video/mp4"; x.video = true; });
  const ReceivedDocument other = d([](auto& x) { x.mime = "application/x-thing"; });
  const ReceivedDocument song = d([](auto& x) { x.mime = "audio/mpeg"; x.audio = true; x.title = "Tema"; });
  struct Translated {
    const ReceivedDocument* doc;
    const char* language;
    const char* name;
  };
  // "fr" is not in the table and keeps the Portuguese prefix, and "en-US" is cut to "en". Spanish
  // "Vídeo" is the same as the Portuguese, and the song keeps its title in every language.
  const Translated translated[] = {
      {&voice, "en", "Audio 2024-03-07 09.05.01.ogg"},  {&video, "en", "Video 2024-03-07 09.05.01.mp4"},
      {&video, "es", "Vídeo 2024-03-07 09.05.01.mp4"},  {&other, "en-US", "File 2024-03-07 09.05.01"},
      {&other, "es", "Archivo 2024-03-07 09.05.01"},    {&other, "fr", "Arquivo 2024-03-07 09.05.01"},
      {&song, "en", "Tema.mp3"},
  };
  for (const Translated& t : translated)
    EXPECT_EQ(receivedDocumentName(*t.doc, kWhen, t.language), t.name) << t.language;
}

TEST(Received, LocalTimeOfMatchesTheSystemClock) {
  // Adding 999 ms must still give the same second, which shows that localTimeOf drops milliseconds
  // instead of rounding. Setting tm_isdst to -1 lets mktime decide daylight saving when turning
  // the fields back into seconds.
  const int64_t ms = 1709802301000;  // an instant; its local rendering depends on the zone
  const LocalTime t = localTimeOf(ms + 999);
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  EXPECT_EQ(int64_t(std::mktime(&tm)) * 1000, ms);
}

TEST(Received, AdoptedCaption) {
  ReceivedDocument video;
  video.mime = "video/mp4";
  video.size = 1234;
  video.video = true;
  CaptionMeta m = adoptedDocumentMeta("newid", "fold", "clip.mp4", video, 111, 222);
  // The expected text lists the keys in the order adoptedDocumentMeta sets them. "t" holds the
  // taken time 111 because the type is video, while "c" and "u" both take the current time 222.
  EXPECT_EQ(m.json.dump(),
            R"({"v":1,"k":"f","id":"newid","p":"fold","n":"clip.mp4","s":1234,"m":"video/mp4","c":222,"u":222,"np":1,"o":"Telegram","t":111})");
  // A document without a MIME type falls back to a type that is neither image nor video, so no
  // taken time is set.
  ReceivedDocument pdf;
  pdf.size = 5;
  m = adoptedDocumentMeta("i", "f", "a", pdf, 111, 222);
  EXPECT_EQ(m.text("m"), "application/octet-stream");
  EXPECT_FALSE(m.has("t")) << "no taken time for other types";
  EXPECT_FALSE(m.has("h")) << "no fingerprint";
}

TEST(Received, FolderAndNotice) {
  auto folder = [](const char* id, const char* name, const char* parent, int64_t trashed) {
    DriveItem f;
    f.id = id;
    f.kind = ItemKind::Folder;
    f.name = name;
    f.parentId = parent;
    f.trashedAt = trashed;
    return f;
  };
  // Each of these fails one rule: it is trashed, it is not at the top level, or its name differs
  // only in letter case.
  std::vector<DriveItem> items = {folder("t", "Recebidos no Telegram", "root", 5),
                                  folder("n", "Recebidos no Telegram", "x", 0),
                                  folder("l", "recebidos no telegram", "root", 0)};
  EXPECT_FALSE(receivedFolder(items)) << "trashed, nested or differently written folders do not count";
  // Added last, this is the only folder that meets every rule; receivedFolder returns the first
  // match in list order.
  items.push_back(folder("ok", "Recebidos no Telegram", "root", 0));
  EXPECT_EQ(receivedFolder(items)->id, "ok");

  EXPECT_EQ(adoptionNotice(1, "Recebidos no Telegram"),
            (Notice{"1 arquivo recebido pelo Telegram foi para “{0}”", {"Recebidos no Telegram"}}));
  EXPECT_EQ(adoptionNotice(3, "Recebidos no Telegram"),
            (Notice{"{0} arquivos recebidos pelo Telegram foram para “{1}”", {"3", "Recebidos no Telegram"}}));
}

TEST(Received, DelayAndLookBackKey) {
  // 0 gives the 1500 ms floor and 0.5 adds 1250. Anything just under 1 stays below 4000, and 7 is
  // clamped to the same value as 0.999999.
  EXPECT_EQ(adoptionDelayMs(0), 1500);
  EXPECT_EQ(adoptionDelayMs(0.5), 2750);
  EXPECT_LT(adoptionDelayMs(0.9999999), 4000);
  EXPECT_EQ(adoptionDelayMs(7), adoptionDelayMs(0.999999));
  EXPECT_EQ(lookBackPrefKey("1:2"), "foreign.checked.1:2");
}

}  // namespace
}  // namespace vantor::engine
