/*
 * Tests the MP3 rewrite with byte builders from the format test utilities. A Fake set of hooks
 * serves fixed bytes, hands out a chosen edit, records the uploaded bytes and the progress
 * fractions, and can throw from the download or the upload. Each job test runs rewriteMp3 on its
 * own io_context and then inspects what was replaced, the returned item and the progress.
 */
#include "media/music/rewrite.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/run_task.h"
#include "formats/audio_tags.h"
#include "formats/audio_tags_test_util.h"

namespace vantor::media {
namespace {

using namespace formats::testing;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Size follows the byte count; a test that needs an oversized item overwrites it afterwards.
engine::DriveItem song(const std::string& name, const std::string& bytes, const std::string& mime = "") {
  engine::DriveItem i;
  i.id = "s1";
  i.name = name;
  i.mime = mime;
  i.size = int64_t(bytes.size());
  i.totalParts = 1;
  return i;
}

formats::TagRecord tagsOf(const std::string& bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  return formats::readTags({p, bytes.size()}, bytes.size());
}

TEST(Rewrite, Mp3ByNameOrType) {
  struct Case {
    std::string name, mime;
    bool mp3;
  } cases[] = {{"a.mp3", "", true},           {"A.MP3", "application/octet-stream", true},
               {"a.Mp3", "", true},           {"song", "audio/mpeg", true},
               {"a.m4a", "audio/mp4", false}, {"a.mp3.txt", "text/plain", false},
               {"mp3", "", false}};
  for (const auto& c : cases) EXPECT_EQ(isMp3(song(c.name, "", c.mime)), c.mp3) << c.name;
  // A folder named like an MP3 is refused, because isMp3 asks for a file first.
  engine::DriveItem folder = song("x.mp3", "");
  folder.kind = engine::ItemKind::Folder;
  EXPECT_FALSE(isMp3(folder));
}

TEST(Rewrite, EditWrittenKeepsAudioAndOtherFrames) {
  const Bytes audio = mpegFrames(40);
  const Bytes comment = id3Frame("COMM", cat({{3}, str("eng"), {0}, str("nota")}), 4);
  // A version 4 tag with a title, an album and a comment frame, followed by 40 MPEG frames; the
  // edit does not touch the comment.
  const std::string before =
      text(cat({id3Tag(4, cat({id3Frame("TIT2", utf8Text("Velho"), 4), id3Frame("TALB", utf8Text("Disco"), 4), comment}), 64),
                audio}));
  TagEdit edit;
  edit.title = "Novo título";
  edit.album = "";  // removed
  edit.year = 2021;
  const std::string after = rewrittenMp3(before, edit);
  const formats::TagRecord r = tagsOf(after);
  EXPECT_EQ(r.title, "Novo título");
  EXPECT_FALSE(r.album);
  EXPECT_EQ(r.year, 2021);
  EXPECT_EQ(after[3], 4) << "version kept";
  EXPECT_NE(after.find(text(comment)), std::string::npos) << "unknown frame carried over byte for byte";
  EXPECT_TRUE(after.ends_with(text(audio)));
}

TEST(Rewrite, RefusesWhatIsNotMp3) {
  const std::string cases[] = {
      "",
      "texto qualquer com o nome de uma música",
      text(cat({id3Tag(3, id3Frame("TIT2", latin1Text("x"), 3)), str("não é áudio")})),
      text(cat({str("ID3"), {3, 0, 0}, syncsafe(100000), mpegFrames(2)})),  // tag runs past the end
  };
  // Each case must throw kNotMp3: the empty and the text input have no MPEG frame at offset 0, the
  // third has a valid tag followed by text, and the fourth declares a 100000-byte tag that runs
  // past the end.
  for (const auto& bytes : cases) {
    try {
      rewrittenMp3(bytes, TagEdit{.title = "x"});
      ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), kNotMp3);
    }
  }
}

struct Fake {
  std::string bytes;
  std::optional<TagEdit> edit;
  std::optional<std::string> replaced;
  std::string failDownload;
  std::string failReplace;
  std::vector<double> progress;

  RewriteHooks hooks() {
    RewriteHooks h;
    // Reports half and then all of the transfer, which rewriteMp3 turns into 0.25 and 0.5.
    h.download = [this](const engine::DriveItem&, std::function<void(double)> progress,
                        CancelSignal) -> Task<std::string> {
      if (!failDownload.empty()) throw Error(failDownload);
      progress(0.5);
      progress(1.0);
      co_return bytes;
    };
    h.edit = [this](const std::string&) { return edit; };
    // replaced is set only when no failure was asked for, so an upload that throws leaves it
    // empty; the returned item takes the new size.
    h.replace = [this](const engine::DriveItem& item, std::string b, CancelSignal) -> Task<engine::DriveItem> {
      if (!failReplace.empty()) throw Error(failReplace);
      replaced = std::move(b);
      engine::DriveItem out = item;
      out.size = int64_t(replaced->size());
      co_return out;
    };
    h.progress = [this](double f) { progress.push_back(f); };
    return h;
  }
};

TEST(Rewrite, JobDownloadsWritesTheEditAndReplaces) {
  asio::io_context io;
  Fake fake;
  // No ID3v2 tag, and a 128-byte ID3v1 tag at the end: "TAG" plus 125 spaces.
  fake.bytes = text(cat({mpegFrames(10), str("TAG"), Bytes(125, ' ')}));  // ends in an ID3v1 tag
  fake.edit = TagEdit{.artist = "Zé", .track = 7};
  const engine::DriveItem item = song("Faixa.mp3", fake.bytes);
  const engine::DriveItem out = runTask(io, rewriteMp3(item, fake.hooks(), {}));
  ASSERT_TRUE(fake.replaced);
  EXPECT_EQ(out.size, int64_t(fake.replaced->size()));
  const formats::TagRecord r = tagsOf(*fake.replaced);
  EXPECT_EQ(r.artist, "Zé");
  EXPECT_EQ(r.track, 7);
  EXPECT_EQ((*fake.replaced)[3], 3) << "a file without a tag gets version 3";
  EXPECT_TRUE(fake.replaced->ends_with(text(mpegFrames(10)))) << "audio kept, ID3v1 dropped";
  // 0.25 and 0.5 from the download, 0.5 once the bytes are in, 0.6 after the rebuild, 1.0 after
  // the replace.
  EXPECT_EQ(fake.progress, (std::vector<double>{0.25, 0.5, 0.5, 0.6, 1.0}));
}

TEST(Rewrite, FailuresReplaceNothing) {
  const std::string mp3 = text(mpegFrames(4));
  struct Case {
    std::string what, name, bytes, failDownload, failReplace, error;
    int64_t size = -1;
  } cases[] = {
      {"not an MP3 by name", "a.flac", mp3, "", "", std::string(kNotMp3)},
      {"not MP3 bytes", "a.mp3", "olá", "", "", std::string(kNotMp3)},
      {"too big", "a.mp3", mp3, "", "", std::string(kTooBigToRewrite), kRewriteMaxBytes + 1},
      {"download fails", "a.mp3", mp3, "Sem conexão com o Telegram", "", "Sem conexão com o Telegram"},
      {"upload fails", "a.mp3", mp3, "", "Falha no envio", "Falha no envio"},
  };
  // Each case gets a fresh io_context and Fake. The first and third fail before any download,
  // "olá" fails when the bytes are rebuilt, and the last two rethrow the hook's own error text.
  for (const auto& c : cases) {
    asio::io_context io;
    Fake fake;
    fake.bytes = c.bytes;
    fake.edit = TagEdit{.title = "x"};
    fake.failDownload = c.failDownload;
    fake.failReplace = c.failReplace;
    engine::DriveItem item = song(c.name, c.bytes);
    // -1 keeps the byte count; the too-big case claims one byte over the limit while its real
    // bytes stay small.
    if (c.size >= 0) item.size = c.size;
    try {
      runTask(io, rewriteMp3(item, fake.hooks(), {}));
      ADD_FAILURE() << c.what << ": succeeded";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.error) << c.what;
    }
    EXPECT_FALSE(fake.replaced) << c.what;
  }
}

TEST(Rewrite, NoEditLeftMeansNoUpload) {
  asio::io_context io;
  Fake fake;
  // fake.edit stays unset, so the job stops after the download and returns the item unchanged.
  fake.bytes = text(mpegFrames(4));
  const engine::DriveItem item = song("a.mp3", fake.bytes);
  EXPECT_EQ(runTask(io, rewriteMp3(item, fake.hooks(), {})).size, item.size);
  EXPECT_FALSE(fake.replaced);
}

}  // namespace
}  // namespace vantor::media
