/*
 * Table-driven tests of the shared-document rules: merges, news, vault ordering, decoding of
 * channel copies and repair by complete(). Merge rows complete both the local document and the
 * expected one before comparing, so a literal may leave out members the empty document supplies.
 * The app-data news rows first fold the remote literal into an empty document, as the store does
 * with channel copies; the face news rows instead set `v` and `m` on both sides and complete them
 * directly.
 */
#include "engine/sync/shared_doc_rules.h"

#include <gtest/gtest.h>

#include "engine/model/gzip.h"

namespace vantor::engine {
namespace {

// Takes the document by value and returns the completed copy, so a freshly parsed literal can be
// completed inside an expression.
Json completed(const SharedDocRules& rules, Json doc) {
  rules.complete(doc);
  return doc;
}

// One merge row: `changed` is checked against MergeOutcome::changed, and `expected` against the
// local document after the merge.
struct MergeCase {
  const char* name;
  const char* local;
  const char* remote;
  const char* expected;  // the local document after the merge
  bool changed;
};

// SCOPED_TRACE tags any failure with the row's name, so one loop can serve the whole table.
void runCases(const SharedDocRules& rules, const std::vector<MergeCase>& cases) {
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Completed first, because merge requires an accepted and completed local document.
    Json local = completed(rules, Json::parse(c.local));
    const MergeOutcome out = rules.merge(local, Json::parse(c.remote));
    // The expectation is completed as well, so `{"v":1}` stands for the full empty document.
    EXPECT_EQ(local, completed(rules, Json::parse(c.expected)));
    EXPECT_EQ(out.changed, c.changed);
  }
}

// For example, in the place row the local [7,1,2] keeps its place against the remote [9] even
// though 9 is the later date, and changed stays false; each malformed photo entry (a string, two
// numbers, a string inside, an empty array) is skipped.
TEST(AppDataRules, MergeTable) {
  const auto rules = appDataRules();
  runCases(*rules, {
    {"a missing photo entry is taken", R"({"v":1})", R"({"v":1,"photos":{"a":[5]}})",
     R"({"v":1,"photos":{"a":[5]}})", true},
    {"a date replaces a zero", R"({"v":1,"photos":{"a":[0]}})", R"({"v":1,"photos":{"a":[7]}})",
     R"({"v":1,"photos":{"a":[7]}})", true},
    {"a zero never replaces a date", R"({"v":1,"photos":{"a":[7]}})", R"({"v":1,"photos":{"a":[0]}})",
     R"({"v":1,"photos":{"a":[7]}})", false},
    {"a place completes a date", R"({"v":1,"photos":{"a":[7]}})", R"({"v":1,"photos":{"a":[7,-23.5,-46.6]}})",
     R"({"v":1,"photos":{"a":[7,-23.5,-46.6]}})", true},
    {"a place is not lost to a bare date", R"({"v":1,"photos":{"a":[7,1,2]}})", R"({"v":1,"photos":{"a":[9]}})",
     R"({"v":1,"photos":{"a":[7,1,2]}})", false},
    {"malformed entries are skipped", R"({"v":1})", R"({"v":1,"photos":{"a":"x","b":[1,2],"c":["1"],"d":[]}})",
     R"({"v":1})", false},
    {"newer preferences are laid over", R"({"v":1,"prefs":{"photoBackup":false,"faces":false,"u":5}})",
     R"({"v":1,"prefs":{"photoFolders":["f"],"u":6}})",
     R"({"v":1,"prefs":{"photoBackup":false,"faces":false,"photoFolders":["f"],"u":6}})", true},
    {"older preferences are ignored", R"({"v":1,"prefs":{"photoFolders":["a"],"u":6}})",
     R"({"v":1,"prefs":{"photoFolders":["b"],"u":5}})", R"({"v":1,"prefs":{"photoFolders":["a"],"u":6}})", false},
    {"a newer album wins", R"({"v":1,"albums":{"x":{"n":"Old","i":[],"c":1,"u":2}}})",
     R"({"v":1,"albums":{"x":{"n":"New","i":["p"],"c":1,"u":3},"y":{"n":"Y","i":[],"c":1,"u":1}}})",
     R"({"v":1,"albums":{"x":{"n":"New","i":["p"],"c":1,"u":3},"y":{"n":"Y","i":[],"c":1,"u":1}}})", true},
    {"an older album loses", R"({"v":1,"albums":{"x":{"n":"Mine","i":[],"c":1,"u":9}}})",
     R"({"v":1,"albums":{"x":{"n":"Theirs","i":[],"c":1,"u":3}}})",
     R"({"v":1,"albums":{"x":{"n":"Mine","i":[],"c":1,"u":9}}})", false},
    {"a later deletion beats an earlier rename", R"({"v":1,"albums":{"x":{"n":"Renamed","i":["p"],"c":1,"u":5}}})",
     R"({"v":1,"albums":{"x":{"n":"A","i":[],"c":1,"u":6,"x":1}}})",
     R"({"v":1,"albums":{"x":{"n":"A","i":[],"c":1,"u":6,"x":1}}})", true},
    {"a vault record is taken when missing", R"({"v":1})", R"({"v":1,"vault":{"id":"a","c":1,"u":1}})",
     R"({"v":1,"vault":{"id":"a","c":1,"u":1}})", true},
    {"another version is ignored", R"({"v":1})", R"({"v":2,"photos":{"a":[5]},"prefs":{"u":99}})",
     R"({"v":1})", false},
    {"a version that is not a number is ignored", R"({"v":1})", R"({"v":"1","photos":{"a":[5]}})", R"({"v":1})",
     false},
  });
}

// Each row gives the expected sign of compareVaults(a, b). For example, {"id":"a","c":7,"u":9}
// against {"id":"b","c":3,"u":1} gives -1: the ids differ, so the smaller creation time 3 wins and
// `u` is not consulted.
TEST(AppDataRules, VaultRecordOrder) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"null", R"({"id":"a","c":5})", -1},
      {R"({"id":"a","c":5})", "null", 1},
      {"null", "null", 0},
      {R"({"id":"a","c":1,"r":1})", R"({"id":"b","c":0})", 1},             // a reset counter wins
      {R"({"id":"a","c":1,"u":3})", R"({"id":"a","c":1,"u":4})", -1},      // same vault: newer
      {R"({"id":"a","c":1,"u":4})", R"({"id":"a","c":1,"u":4})", 0},
      {R"({"id":"a","c":7,"u":9})", R"({"id":"b","c":3,"u":1})", -1},      // two vaults: the first made
      {R"({"id":"a","c":3,"u":1,"r":2})", R"({"id":"a","c":3,"u":9,"r":2})", -1},
      {R"({"id":"b","c":3})", R"({"id":"a","c":3})", -1},  // made at once: the smaller id
      {R"({"id":"a","c":3})", R"({"id":"b","c":3})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareVaults(Json::parse(c.a), Json::parse(c.b)), c.expected);
  }
}

// A row names what the local copy has that the channel copy may lack; the last row shows that a
// copy with `v` 3 is dropped by the merge, so every local entry counts as news.
TEST(AppDataRules, News) {
  const auto rules = appDataRules();
  struct Case {
    const char* name;
    const char* local;
    const char* remote;
    bool news;
  } cases[] = {
      {"the same document", R"({"v":1,"photos":{"a":[5]}})", R"({"v":1,"photos":{"a":[5]}})", false},
      {"newer preferences", R"({"v":1,"prefs":{"u":5}})", R"({"v":1,"prefs":{"u":4}})", true},
      {"older preferences", R"({"v":1,"prefs":{"u":4}})", R"({"v":1,"prefs":{"u":5}})", false},
      {"an album the channel lacks", R"({"v":1,"albums":{"x":{"u":1}}})", R"({"v":1})", true},
      {"a newer album", R"({"v":1,"albums":{"x":{"u":2}}})", R"({"v":1,"albums":{"x":{"u":1}}})", true},
      {"an older album", R"({"v":1,"albums":{"x":{"u":1}}})", R"({"v":1,"albums":{"x":{"u":2}}})", false},
      {"a photo date the channel lacks", R"({"v":1,"photos":{"a":[0]}})", R"({"v":1})", true},
      {"a place where the channel has a date", R"({"v":1,"photos":{"a":[5,1,2]}})",
       R"({"v":1,"photos":{"a":[5]}})", true},
      {"a better vault", R"({"v":1,"vault":{"id":"a","c":1,"u":2}})", R"({"v":1,"vault":{"id":"a","c":1,"u":1}})",
       true},
      {"a foreign channel copy counts as empty", R"({"v":1,"photos":{"a":[1]}})", R"({"v":3})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json local = completed(*rules, Json::parse(c.local));
    // The remote side is built the way the store builds it, by merging the channel copy into an
    // empty document, so only what the merge accepts can cancel news.
    Json remote = rules->empty();
    rules->merge(remote, Json::parse(c.remote));
    EXPECT_EQ(rules->hasNews(local, remote), c.news);
  }
}

// Photo results are first-come: BB never replaces AA. For people and labels the greater time wins
// per key: k1 takes the remote ["-",6], k2 keeps ["q",9] over ["?",1], and k3 is added. Rejections
// only add missing keys, so k|p keeps 5 against 9.
TEST(FaceRules, MergeTable) {
  const auto rules = faceRules();
  runCases(*rules, {
    {"results of other photos are added", R"({"v":1,"m":"fa1","photos":{"a":"AA"}})",
     R"({"v":1,"m":"fa1","photos":{"b":""}})", R"({"v":1,"m":"fa1","photos":{"a":"AA","b":""}})", true},
    {"the first result stays", R"({"v":1,"m":"fa1","photos":{"a":"AA"}})", R"({"v":1,"m":"fa1","photos":{"a":"BB"}})",
     R"({"v":1,"m":"fa1","photos":{"a":"AA"}})", false},
    {"people and labels: newer wins", R"({"v":1,"m":"fa1","people":{"p":{"n":"Ana","u":5},"q":{"n":"Q","u":9}},
       "labels":{"k1":["p",5],"k2":["q",9]}})",
     R"({"v":1,"m":"fa1","people":{"p":{"n":"Ana Maria","u":6},"q":{"n":"Old","u":1}},
       "labels":{"k1":["-",6],"k2":["?",1],"k3":["p",1]}})",
     R"({"v":1,"m":"fa1","people":{"p":{"n":"Ana Maria","u":6},"q":{"n":"Q","u":9}},
       "labels":{"k1":["-",6],"k2":["q",9],"k3":["p",1]}})", true},
    {"rejections are added", R"({"v":1,"m":"fa1","no":{"k|p":5}})", R"({"v":1,"m":"fa1","no":{"k|p":9,"k|q":3}})",
     R"({"v":1,"m":"fa1","no":{"k|p":5,"k|q":3}})", true},
    {"a newer wipe empties the results", R"({"v":1,"m":"fa1","photos":{"a":"AA"},"people":{"p":{"u":1}},
       "labels":{"k":["p",1]},"no":{"k|q":1}})",
     R"({"v":1,"m":"fa1","w":10,"photos":{"b":""}})", R"({"v":1,"m":"fa1","w":10,"photos":{"b":""}})", true},
    {"an older copy than the wipe is ignored", R"({"v":1,"m":"fa1","w":10})",
     R"({"v":1,"m":"fa1","w":5,"photos":{"a":"AA"}})", R"({"v":1,"m":"fa1","w":10})", false},
    {"a copy without a wipe after one is ignored", R"({"v":1,"m":"fa1","w":10})",
     R"({"v":1,"m":"fa1","photos":{"a":"AA"}})", R"({"v":1,"m":"fa1","w":10})", false},
    {"another model is ignored", R"({"v":1,"m":"fa1"})", R"({"v":1,"m":"fa2","photos":{"a":"AA"}})",
     R"({"v":1,"m":"fa1"})", false},
    {"malformed entries are skipped", R"({"v":1,"m":"fa1"})",
     R"({"v":1,"m":"fa1","photos":{"a":5},"people":{"p":3},"labels":{"k":["p"],"j":[1,2]},"no":{"x":"y"}})",
     R"({"v":1,"m":"fa1"})", false},
    {"members of the wrong type are skipped", R"({"v":1,"m":"fa1"})",
     R"({"v":1,"m":"fa1","photos":[1],"people":"x","labels":null,"no":7})", R"({"v":1,"m":"fa1"})", false},
  });
}

// The second merge with the same wipe time 3 is no longer newer than the local one, so it reports
// no wipe.
TEST(FaceRules, WipeIsReported) {
  const auto rules = faceRules();
  Json local = completed(*rules, Json::parse(R"({"v":1,"m":"fa1","photos":{"a":"AA"}})"));
  EXPECT_TRUE(rules->merge(local, Json::parse(R"({"v":1,"m":"fa1","w":3})")).wiped);
  EXPECT_FALSE(rules->merge(local, Json::parse(R"({"v":1,"m":"fa1","w":3})")).wiped);
}

// Rows compare completed documents directly, with no folding step.
TEST(FaceRules, News) {
  const auto rules = faceRules();
  struct Case {
    const char* name;
    const char* local;
    const char* remote;
    bool news;
  } cases[] = {
      {"nothing new", R"({"photos":{"a":"A"},"people":{"p":{"u":1}},"labels":{"k":["p",1]},"no":{"k|q":1}})",
       R"({"photos":{"a":"B"},"people":{"p":{"u":1}},"labels":{"k":["p",1]},"no":{"k|q":1}})", false},
      {"a newer wipe", R"({"w":2})", R"({"w":1})", true},
      {"a result the channel lacks", R"({"photos":{"a":""}})", R"({})", true},
      {"a newer person", R"({"people":{"p":{"u":2}}})", R"({"people":{"p":{"u":1}}})", true},
      {"a newer label", R"({"labels":{"k":["p",2]}})", R"({"labels":{"k":["q",1]}})", true},
      {"an older label", R"({"labels":{"k":["p",1]}})", R"({"labels":{"k":["q",2]}})", false},
      {"a rejection the channel lacks", R"({"no":{"k|p":1}})", R"({})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json local = Json::parse(c.local);
    Json remote = Json::parse(c.remote);
    // Every literal gets the version and face model tag here, so the rows can stay short and still
    // be accepted.
    local["v"] = remote["v"] = 1;
    local["m"] = remote["m"] = "fa1";
    rules->complete(local);
    rules->complete(remote);
    EXPECT_EQ(rules->hasNews(local, remote), c.news);
  }
}

// A photo entry is [labels] or [labels, text]; the two-element form wins over the one-element form
// and is never replaced by it.
TEST(ThingRules, MergeAndNews) {
  const auto rules = thingRules();
  runCases(*rules, {
    {"labels are added", R"({"v":1,"m":"mn3"})", R"({"v":1,"m":"mn3","photos":{"a":["cat"]}})",
     R"({"v":1,"m":"mn3","photos":{"a":["cat"]}})", true},
    {"the text read replaces labels alone", R"({"v":1,"m":"mn3","photos":{"a":["cat"]}})",
     R"({"v":1,"m":"mn3","photos":{"a":["dog","texto"]}})", R"({"v":1,"m":"mn3","photos":{"a":["dog","texto"]}})",
     true},
    {"labels alone never replace the text", R"({"v":1,"m":"mn3","photos":{"a":["cat","t"]}})",
     R"({"v":1,"m":"mn3","photos":{"a":["dog"]}})", R"({"v":1,"m":"mn3","photos":{"a":["cat","t"]}})", false},
    {"a newer wipe empties", R"({"v":1,"m":"mn3","photos":{"a":["cat"]}})", R"({"v":1,"m":"mn3","w":4})",
     R"({"v":1,"m":"mn3","w":4})", true},
    {"another model is ignored", R"({"v":1,"m":"mn3"})", R"({"v":1,"m":"mn2","photos":{"a":["x"]}})",
     R"({"v":1,"m":"mn3"})", false},
  });
  Json withText = completed(*rules, Json::parse(R"({"v":1,"m":"mn3","photos":{"a":["cat","t"]}})"));
  Json labelsOnly = completed(*rules, Json::parse(R"({"v":1,"m":"mn3","photos":{"a":["cat"]}})"));
  // News is asymmetric: text the channel lacks is news, but labels alone are not news against a
  // copy that already has text.
  EXPECT_TRUE(rules->hasNews(withText, labelsOnly));
  EXPECT_FALSE(rules->hasNews(labelsOnly, withText));
}

// The same JSON must decode alike from gzip and from plain text.
TEST(SharedDocDecoding, GzipAndPlainJsonReadAlike) {
  const std::string text = R"({"v":1,"photos":{"a":[1]}})";
  EXPECT_EQ(decodeSharedDoc(gzipCompress(text)), Json::parse(text));
  EXPECT_EQ(decodeSharedDoc(text), Json::parse(text));
  // Rejected inputs: the gzip magic followed by garbage, text that is not JSON, a JSON array (not
  // an object), gzip of truncated JSON, and an empty string.
  for (const std::string& bad : {std::string("\x1f\x8b garbage", 11), std::string("not json"), std::string("[1,2]"),
                                gzipCompress("{\"v\":"), std::string()}) {
    EXPECT_FALSE(decodeSharedDoc(bad)) << bad;
  }
}

// The expectation shows complete() replacing wrong-typed members with the empty document's values
// (photos becomes {}, photoBackup true, u 0) while keeping the well-typed photoFolders.
TEST(SharedDocRules, CompleteRepairsMembersOfTheWrongType) {
  const auto rules = appDataRules();
  Json doc = Json::parse(R"({"v":1,"photos":[],"prefs":{"photoBackup":"yes","photoFolders":["a"],"u":"x"}})");
  rules->complete(doc);
  EXPECT_EQ(doc["photos"], Json::object());
  EXPECT_EQ(doc["prefs"], Json::parse(R"({"photoBackup":true,"photoFolders":["a"],"u":0})"));
}

}  // namespace
}  // namespace vantor::engine
