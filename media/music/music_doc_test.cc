/*
 * Exercises the music document rules end to end: the empty form and version check, wipe handling,
 * the per-map merge rules, news detection with a convergence check, conversion of entries into
 * library input, and play-history recording and trimming. Each copy is built by the doc helper
 * from the rules' own empty form, so a test spells out only the members it cares about.
 */
#include "media/music/music_doc.h"

#include <gtest/gtest.h>

namespace vantor::media {
namespace {

Json doc(Json members = Json::object()) {
  // Starting from empty() keeps `v` at 1 and every map present; the given members then replace
  // whole top-level members.
  Json d = musicRules()->empty();
  for (auto it = members.begin(); it != members.end(); ++it) d[it.key()] = it.value();
  return d;
}

// A well-formed `t` entry whose only varying field is the title, so two entries differ exactly
// when their titles do.
Json tEntry(const char* title) { return Json::array({title, "Ana", "Mar", "", 1, 2001, 180, "Rock", 1}); }

TEST(MusicDocument, EmptyFormAndAcceptance) {
  auto rules = musicRules();
  EXPECT_EQ(rules->kind(), engine::SharedKind::Music);
  Json empty = rules->empty();
  EXPECT_TRUE(rules->accepts(empty));
  for (const char* m : {"t", "e", "a", "h", "p"}) EXPECT_TRUE(empty[m].is_object()) << m;
  EXPECT_FALSE(rules->accepts(Json{{"v", 2}}));
  // The string "1" is refused even though it spells the right version, and an array has no `v` at
  // all.
  EXPECT_FALSE(rules->accepts(Json{{"v", "1"}}));
  EXPECT_FALSE(rules->accepts(Json::array()));
}

TEST(MusicDocument, VersionAndWipe) {
  auto rules = musicRules();
  const Json news = Json{{"t", {{"new", tEntry("Novo")}}}};

  // Another version is ignored whole.
  Json local = doc({{"w", 5}, {"t", {{"old", tEntry("Velho")}}}});
  Json other = doc(news);
  // A higher wipe time does not rescue a copy of another version.
  other["v"] = 2;
  other["w"] = 9;
  EXPECT_FALSE(rules->merge(local, other).changed);
  EXPECT_EQ(local["w"], 5);

  // An older wipe time is ignored whole, even with entries we lack.
  Json older = doc(news);
  older["w"] = 4;
  // Wipe time 4 is below local's 5, so the remote's new scan is not taken.
  EXPECT_FALSE(rules->merge(local, older).changed);
  EXPECT_FALSE(local["t"].contains("new"));

  // A newer one empties the local copy, then merges.
  Json newer = doc(news);
  newer["w"] = 6;
  engine::MergeOutcome out = rules->merge(local, newer);
  EXPECT_TRUE(out.changed);
  EXPECT_TRUE(out.wiped);
  EXPECT_EQ(local["w"], 6);
  // Only the remote's scan remains: the local "old" entry went with the wipe.
  EXPECT_EQ(local["t"], (Json{{"new", tEntry("Novo")}}));

  // The copy that wiped has news for the copy that did not, even when it is
  // otherwise empty, so the wipe reaches the channel.
  Json wiped = doc({{"w", 7}});
  EXPECT_TRUE(rules->hasNews(wiped, doc({{"w", 6}, {"t", {{"x", tEntry("X")}}}})));
  // A copy with an older wipe time and no entries has nothing the wiped copy would take.
  EXPECT_FALSE(rules->hasNews(doc({{"w", 6}}), wiped));
}

TEST(MusicDocument, MergeRules) {
  auto rules = musicRules();
  Json local = doc({
      {"t", {{"kept", tEntry("Primeiro")}}},
      {"e", {{"s1", {{"ti", "Local"}, {"u", 10}}}, {"s2", {{"ti", "Local"}, {"u", 10}}}}},
      {"a", {{"al:mar|ana", {{"f", "img1"}, {"u", 3}}}}},
      {"p", {{"aaaaaaaaaaaa", {{"n", "Minha"}, {"i", {"s1"}}, {"c", 1}, {"u", 50}}}}},
      {"h", {{"dev1", {{"s1", {5, 100}}, {"s2", {5, 100}}, {"s3", {5, 100}}}}}},
  });
  // The remote mixes winning, losing and malformed entries for every map so one merge checks all
  // the rules.
  const Json remote = doc({
      {"t",
       {{"kept", tEntry("Segundo")},
        {"added", tEntry("Novo")},
        {"short", Json::array({"a", "b"})},
        {"typed", Json::array({1, "Ana", "Mar", "", 1, 2001, 180, "Rock", 1})}}},
      {"e",
       {{"s1", {{"ti", "Remoto"}, {"u", 11}}},  // newer: wins
        {"s2", {{"ti", "Remoto"}, {"u", 9}}},   // older: loses
        {"s3", {{"ti", "Remoto"}}},             // missing here: taken
        {"bad", "x"}}},
      {"a", {{"al:mar|ana", {{"f", "img2"}, {"u", 3}}}, {"ar:ana", {{"f", "img3"}, {"u", 1}}}}},
      {"p", {{"aaaaaaaaaaaa", {{"n", ""}, {"i", Json::array()}, {"c", 1}, {"u", 60}, {"x", 1}}}}},
      {"h",
       {{"dev1", {{"s1", {6, 50}}, {"s2", {5, 101}}, {"s3", {4, 999}}, {"s4", {"x", 1}}}},
        {"dev2", {{"s1", {1, 7}}}},
        {"dev3", "broken"}}},
  });
  EXPECT_TRUE(rules->merge(local, remote).changed);

  // Scanned tags: the first scan stays, missing ones arrive, bad shapes don't.
  EXPECT_EQ(local["t"]["kept"], tEntry("Primeiro"));
  EXPECT_EQ(local["t"]["added"], tEntry("Novo"));
  EXPECT_FALSE(local["t"].contains("short"));
  // "short" has two elements instead of nine, and "typed" has a number where the title string
  // belongs.
  EXPECT_FALSE(local["t"].contains("typed"));
  // Edits, covers and playlists: the larger `u` wins; ties keep ours.
  EXPECT_EQ(local["e"]["s1"]["ti"], "Remoto");
  EXPECT_EQ(local["e"]["s2"]["ti"], "Local");
  // The remote s3 has no `u`, so it stamps as 0 and is taken only because local lacks it.
  EXPECT_EQ(local["e"]["s3"]["ti"], "Remoto");
  EXPECT_FALSE(local["e"].contains("bad"));
  // Both cover records have `u` 3, so the local image stays.
  EXPECT_EQ(local["a"]["al:mar|ana"]["f"], "img1");
  EXPECT_EQ(local["a"]["ar:ana"]["f"], "img3");
  EXPECT_EQ(local["p"]["aaaaaaaaaaaa"]["x"], 1);  // the deletion arrives
  // History: a larger count wins, an equal count with a later time wins.
  EXPECT_EQ(local["h"]["dev1"]["s1"], Json::array({6, 50}));
  EXPECT_EQ(local["h"]["dev1"]["s2"], Json::array({5, 101}));
  // Four plays lose to five despite the later time 999.
  EXPECT_EQ(local["h"]["dev1"]["s3"], Json::array({5, 100}));
  EXPECT_FALSE(local["h"]["dev1"].contains("s4"));
  EXPECT_EQ(local["h"]["dev2"]["s1"], Json::array({1, 7}));
  // dev3 holds a string, not an object, so no slot is created for it.
  EXPECT_FALSE(local["h"].contains("dev3"));

  // Merging the same copy again changes nothing.
  EXPECT_FALSE(rules->merge(local, remote).changed);
}

TEST(MusicDocument, NewsAndConvergence) {
  auto rules = musicRules();
  struct Case {
    const char* what;
    Json mine;
    Json theirs;
    bool news;
  };
  // Each case states whether mine has news for theirs; the loop then merges both ways and checks
  // that neither copy is left with news.
  const std::vector<Case> cases = {
      {"same", doc({{"t", {{"a", tEntry("A")}}}}), doc({{"t", {{"a", tEntry("A")}}}}), false},
      {"a scan they lack", doc({{"t", {{"a", tEntry("A")}}}}), doc(), true},
      {"a different scan of the same file is no news", doc({{"t", {{"a", tEntry("A")}}}}),
       doc({{"t", {{"a", tEntry("B")}}}}), false},
      {"a newer edit", doc({{"e", {{"a", {{"u", 2}}}}}}), doc({{"e", {{"a", {{"u", 1}}}}}}), true},
      {"an older edit", doc({{"e", {{"a", {{"u", 1}}}}}}), doc({{"e", {{"a", {{"u", 2}}}}}}), false},
      {"a playlist they lack", doc({{"p", {{"x", {{"n", "P"}, {"u", 1}}}}}}), doc(), true},
      {"a cover choice with the same time", doc({{"a", {{"al:k", {{"f", "1"}, {"u", 4}}}}}}),
       doc({{"a", {{"al:k", {{"f", "2"}, {"u", 4}}}}}}), false},
      {"more plays", doc({{"h", {{"d", {{"a", {3, 1}}}}}}}), doc({{"h", {{"d", {{"a", {2, 9}}}}}}}), true},
      {"a later play, same count", doc({{"h", {{"d", {{"a", {2, 10}}}}}}}), doc({{"h", {{"d", {{"a", {2, 9}}}}}}}),
       true},
      {"fewer plays", doc({{"h", {{"d", {{"a", {1, 99}}}}}}}), doc({{"h", {{"d", {{"a", {2, 9}}}}}}}), false},
      {"a device they lack", doc({{"h", {{"d2", {{"a", {1, 1}}}}}}}), doc(), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules->hasNews(c.mine, c.theirs), c.news) << c.what;
    // Whatever the copies hold, merging each into the other leaves neither
    // with news for the other.
    Json a = c.mine, b = c.theirs;
    // Theirs goes into a, then the merged a goes into b, so both copies should end up agreeing as
    // far as hasNews can tell.
    rules->merge(a, c.theirs);
    rules->merge(b, a);
    EXPECT_FALSE(rules->hasNews(a, b)) << c.what;
    EXPECT_FALSE(rules->hasNews(b, a)) << c.what;
  }
}

TEST(MusicDocument, EntriesFeedTheLibrary) {
  ScannedTags t{"Vento Sul", "Banda Aurora", "Mar", "", 3, 2001, 215, "MPB", 1};
  Json entry = scannedTagsJson(t);
  EXPECT_EQ(entry, Json::array({"Vento Sul", "Banda Aurora", "Mar", "", 3, 2001, 215, "MPB", 1}));
  EXPECT_EQ(scannedTagsOf(entry), t);
  // 1e12 does not fit an int, so the whole entry reads as nothing.
  EXPECT_EQ(scannedTagsOf(Json::array({"", "", "", "", 1e12, 0, 0, "", 0})), std::nullopt);
  EXPECT_EQ(scannedTagsOf(Json::object()), std::nullopt);

  // The edit sets title and track, while its year is a string.
  Json d = doc({{"t", {{"s1", entry}}},
                {"e", {{"s1", {{"ti", "Vento Norte"}, {"tr", 4}, {"y", "1999"}, {"u", 5}}}}}});
  SongSource src{"s1", "x.mp3", "f", "Pasta", {}, {}};
  fillFromDocument(src, d);
  ASSERT_TRUE(src.tags && src.edit);
  EXPECT_EQ(src.edit->year, std::nullopt);  // a year that is not a number is left out
  EXPECT_EQ(src.edit->updated, 5);
  Library lib = buildLibrary({src}, "pt-BR");
  EXPECT_EQ(lib.songs[0].title, "Vento Norte");
  EXPECT_EQ(lib.songs[0].track, 4);
  // The edit gave no usable year, so the scanned 2001 shows through; the album likewise comes from
  // the scan.
  EXPECT_EQ(lib.songs[0].year, 2001);
  EXPECT_EQ(lib.songs[0].album, "Mar");

  SongSource unknown{"s2", "y.mp3", "f", "Pasta", {}, {}};
  fillFromDocument(unknown, d);
  // s2 has no entries in the document, so both fields stay empty.
  EXPECT_FALSE(unknown.tags || unknown.edit);
}

TEST(MusicDocument, PlayHistory) {
  // Another device's pair and a malformed entry are present from the start.
  Json d = doc({{"h", {{"other", {{"s1", {2, 500}}, {"bad", "x"}}}}}});
  recordPlayIn(d, "dev1", "s1", 1000);
  recordPlayIn(d, "dev1", "s1", 2000);
  recordPlayIn(d, "dev1", "s2", 1500);
  // Two plays on dev1 give count 2 and the later time.
  EXPECT_EQ(d["h"]["dev1"]["s1"], Json::array({2, 2000}));
  auto stats = playStats(d);
  EXPECT_EQ(stats.size(), 2u);
  // s1 adds two plays here to two on "other", keeping the later 2000; "bad" adds no entry, leaving
  // two items.
  EXPECT_EQ(stats["s1"], (PlayStat{4, 2000}));
  EXPECT_EQ(stats["s2"], (PlayStat{1, 1500}));

  // Past the limit a device keeps its most recently played items.
  Json big = doc();
  // Items i0 to i1499 get last-play times 10 to 1509, filling the device exactly to the limit.
  for (size_t i = 0; i < kPlayHistoryMax; ++i) recordPlayIn(big, "dev1", "i" + std::to_string(i), int64_t(i) + 10);
  EXPECT_EQ(big["h"]["dev1"].size(), kPlayHistoryMax);
  recordPlayIn(big, "dev1", "i0", 100000);  // an old item played again stays
  // Replaying an existing key adds no key, so no trim happens yet.
  EXPECT_EQ(big["h"]["dev1"].size(), kPlayHistoryMax);
  // The 1501st key triggers trimming: the 301 oldest, i1 to i301 at times 11 to 311, go, leaving
  // 1200.
  recordPlayIn(big, "dev1", "new", 100001);
  const Json& kept = big["h"]["dev1"];
  EXPECT_EQ(kept.size(), kPlayHistoryKeep);
  EXPECT_TRUE(kept.contains("i0"));
  EXPECT_TRUE(kept.contains("new"));
  EXPECT_TRUE(kept.contains("i1499"));
  EXPECT_FALSE(kept.contains("i1"));
  EXPECT_FALSE(kept.contains("i301"));
  EXPECT_TRUE(kept.contains("i302"));
}

}  // namespace
}  // namespace vantor::media
