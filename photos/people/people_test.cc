#include "photos/people/people.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "base/error.h"
#include "base/random.h"
#include "engine/sync/manual_scheduler.h"

namespace vantor::photos {
namespace {

namespace fs = std::filesystem;

// A face of person `who` (a fixed random centre) with a little noise.
FaceRecord faceOf(int who, int variant, int size = 100) {
  std::mt19937 centre(uint32_t(1000 + who));
  std::mt19937 noise(uint32_t(who * 7919 + variant));
  std::normal_distribution<float> n(0.0f, 1.0f);
  FaceRecord f;
  f.x = 10;
  f.y = 20;
  f.w = size;
  f.h = size;
  f.s = 90;
  for (float& v : f.d) v = n(centre) * 0.09f;
  for (float& v : f.d) v = float(quantizeDescriptorValue(v + n(noise) * 0.012f)) / 400.0f;
  return f;
}

std::string stored(std::vector<FaceRecord> faces) { return encodeFaces(faces); }

TEST(PreparePeople, SkipsWhatAnotherDeviceDamaged) {
  Json doc = Json::parse(R"({"v": 1, "m": "fa1", "photos": {}, "labels": {}, "people": {}, "no": {}})");
  doc["photos"]["p1"] = stored({faceOf(1, 0), faceOf(2, 0)});
  doc["photos"]["p2"] = 5;
  doc["photos"]["p3"] = "1.2.3.4.5.@@@";
  doc["photos"]["p4"] = "";
  doc["labels"] = Json::parse(R"({"p1:0": ["X", 5], "p1:1": ["?", 9], "bad": "x", "p9:0": [1, 2], "e": [""]})");
  doc["people"] = Json::parse(R"({"X": {"to": "Y"}, "Y": {"to": "X"}, "Z": 4})");
  doc["no"] = Json::parse(R"({"p1:1|Y": 1, "odd": "x"})");
  const PeopleInput in = preparePeople(doc);
  ASSERT_EQ(in.cluster.faces.size(), 2u);
  EXPECT_EQ(in.cluster.faces[0].key, "p1:0");
  EXPECT_EQ(in.cluster.faces[1].key, "p1:1");
  // The merge cycle X → Y → X ends at Y; released and malformed labels go.
  EXPECT_EQ(in.cluster.labels, (std::unordered_map<std::string, std::string>{{"p1:0", "Y"}}));
  EXPECT_EQ(in.cluster.rejected.size(), 2u);
  EXPECT_EQ(resolvePerson(in.people, "Z"), "Z");

  // Members of the wrong type altogether.
  for (const char* text : {R"([])", R"({"photos": [], "labels": 3, "people": "x", "no": null})", R"(null)"}) {
    const PeopleInput bad = preparePeople(Json::parse(text));
    EXPECT_TRUE(bad.cluster.faces.empty()) << text;
    EXPECT_TRUE(bad.cluster.labels.empty()) << text;
    EXPECT_NO_THROW(buildPeopleModel(bad, clusterFaces(bad.cluster), 1));
  }
}

TEST(BuildPeopleModel, DropsSmallAutomaticGroupsOrdersAndPicksCovers) {
  Json doc = Json::parse(R"({"v": 1, "m": "fa1", "photos": {}, "labels": {}, "people": {}, "no": {}})");
  // Person 1 in a1..a3 (unnamed, automatic); person 2 twice in one photo
  // (automatic, one photo: dropped); person 3 named "Bia" in one photo;
  // person 4 confirmed without a name in b1, b2 with a chosen cover.
  doc["photos"]["a1"] = stored({faceOf(1, 0, 50), faceOf(2, 0), faceOf(2, 1)});
  doc["photos"]["a2"] = stored({faceOf(1, 1, 120)});
  doc["photos"]["a3"] = stored({faceOf(1, 2, 120)});
  doc["photos"]["c1"] = stored({faceOf(3, 0)});
  doc["photos"]["b1"] = stored({faceOf(4, 0, 200)});
  doc["photos"]["b2"] = stored({faceOf(4, 1, 60)});
  doc["labels"]["c1:0"] = Json::array({"bia000000000", 1});
  doc["labels"]["b1:0"] = Json::array({"p4", 1});
  doc["labels"]["b2:0"] = Json::array({"p4", 1});
  doc["people"]["bia000000000"] = Json{{"c", 1}, {"u", 1}, {"n", "Bia"}, {"h", 1}};
  doc["people"]["p4"] = Json{{"c", 1}, {"u", 1}, {"cv", "b2:0"}};
  const PeopleInput in = preparePeople(doc);
  const PeopleModel m = buildPeopleModel(in, clusterFaces(in.cluster), 7);
  ASSERT_EQ(m.groups.size(), 3u);
  EXPECT_EQ(m.groups[0].id, "bia000000000");
  EXPECT_EQ(m.groups[0].name, "Bia");
  EXPECT_TRUE(m.groups[0].hidden);
  EXPECT_EQ(m.groups[1].id, "c:a1:0");  // three photos before two
  EXPECT_EQ(m.groups[1].photos, (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(m.groups[1].faces[m.groups[1].cover].key, "a2:0");  // largest, first on ties
  EXPECT_EQ(m.groups[2].id, "p4");
  EXPECT_EQ(m.groups[2].faces[m.groups[2].cover].key, "b2:0");  // the chosen one
  EXPECT_EQ(m.group("c:a1:1"), nullptr);
  EXPECT_EQ(m.inPhoto("a2").size(), 1u);
  EXPECT_EQ(m.version, 7u);
}

class PeopleTest : public ::testing::Test {
 protected:
  PeopleTest()
      : dir(fs::temp_directory_path() / ("vantor-people-test-" + newId())),
        store(dir),
        faces(store, io.get_executor(), clock),
        people(faces, pool, io.get_executor(), clock) {
    unsubscribe = people.subscribe([this] { ++models; });
  }
  ~PeopleTest() override {
    unsubscribe();
    fs::remove_all(dir);
  }

  // Lets the debounce pass and waits for the computation of the current
  // document (bounded, so a fault ends the test instead of hanging it).
  const PeopleModel& settle() {
    clock->advance(People::kDebounceMs, io);
    for (int k = 0; k < 20 && (!people.model() || people.model()->version != faces.version()); ++k) {
      io.restart();
      io.run_one_for(std::chrono::seconds(5));
      clock->advance(People::kDebounceMs, io);
    }
    EXPECT_TRUE(people.model() && people.model()->version == faces.version());
    return *people.model();
  }
  const Json& doc() { return faces.get(); }

  asio::io_context io;
  std::shared_ptr<engine::ManualScheduler> clock = std::make_shared<engine::ManualScheduler>();
  WorkerPool pool{1};
  fs::path dir;
  engine::LocalStore store;
  engine::FaceStore faces;
  People people;
  std::function<void()> unsubscribe;
  int models = 0;
};

TEST_F(PeopleTest, NamingMergingAndCorrectionsAreStoredInTheDocument) {
  for (int k = 0; k < 3; ++k) faces.setPhoto("a" + std::to_string(k), stored({faceOf(1, k)}));
  for (int k = 0; k < 2; ++k) faces.setPhoto("b" + std::to_string(k), stored({faceOf(2, k)}));
  const PeopleModel& first = settle();
  ASSERT_EQ(first.groups.size(), 2u);
  EXPECT_EQ(first.groups[0].id, "c:a0:0");

  // Naming an automatic group makes a person with its faces.
  const std::string ana = people.name("c:a0:0", "  Ana ");
  ASSERT_EQ(ana.size(), 12u);
  EXPECT_EQ(doc()["people"][ana]["n"], "Ana");
  EXPECT_EQ(doc()["labels"]["a2:0"][0], ana);
  const PeopleModel& named = settle();
  EXPECT_EQ(named.groups[0].name, "Ana");

  // The same name in another case merges into that person.
  bool merged = false;
  EXPECT_EQ(people.name("c:b0:0", "ANA", &merged), ana);
  EXPECT_TRUE(merged);
  const PeopleModel& one = settle();
  ASSERT_EQ(one.groups.size(), 1u);
  EXPECT_EQ(one.groups[0].photos.size(), 5u);

  // Not this person: the photo's faces are released and rejected.
  EXPECT_EQ(people.removePhotos(ana, {"b1"}), ana);
  EXPECT_EQ(doc()["labels"]["b1:0"][0], "?");
  EXPECT_TRUE(doc()["no"].contains("b1:0|" + ana));
  const PeopleModel& after = settle();
  EXPECT_EQ(after.groups[0].photos.size(), 4u);  // b1 never comes back to Ana

  // Hide, cover; the update time always grows and empty members go.
  const int64_t u0 = doc()["people"][ana]["u"];
  people.setHidden(ana, true);
  people.setCover(ana, "a1:0");
  EXPECT_GT(int64_t(doc()["people"][ana]["u"]), u0 + 1);
  EXPECT_EQ(doc()["people"][ana]["h"], 1);
  people.setHidden(ana, false);
  EXPECT_FALSE(doc()["people"][ana].contains("h"));
  const PeopleModel& covered = settle();
  EXPECT_EQ(covered.groups[0].faces[covered.groups[0].cover].key, "a1:0");
  EXPECT_THROW(people.rename("c:nothing:0", "x"), Error);
}

TEST_F(PeopleTest, MergingANamedPersonIntoAnUnnamedOneKeepsTheName) {
  for (int k = 0; k < 2; ++k) faces.setPhoto("a" + std::to_string(k), stored({faceOf(1, k)}));
  for (int k = 0; k < 2; ++k) faces.setPhoto("b" + std::to_string(k), stored({faceOf(2, k)}));
  settle();
  const std::string caio = people.rename("c:a0:0", "Caio");
  settle();
  const std::string survivor = people.merge(caio, "c:b0:0");
  EXPECT_NE(survivor, caio);
  EXPECT_EQ(doc()["people"][caio]["to"], survivor);
  EXPECT_EQ(doc()["people"][survivor]["n"], "Caio");
  const PeopleModel& m = settle();
  ASSERT_EQ(m.groups.size(), 1u);
  EXPECT_EQ(m.groups[0].id, survivor);
  EXPECT_EQ(m.groups[0].photos.size(), 4u);
  EXPECT_EQ(people.redirect(caio), survivor);
}

TEST_F(PeopleTest, AnsweringSuggestions) {
  // Person 1 named from one photo; two more photos of the same person, far
  // enough apart to be suggested rather than joined.
  faces.setPhoto("a0", stored({faceOf(1, 0)}));
  settle();
  std::string ana;
  {
    ana = people.assign({"a0:0"}, "", std::string("Ana"));
  }
  FaceRecord f1 = faceOf(1, 1), f2 = faceOf(1, 2);
  for (size_t k = 0; k < kFaceDescriptorSize; k += 2) {
    f1.d[k] += 0.06f;
    f2.d[k] += 0.06f;
  }
  for (FaceRecord* f : {&f1, &f2})
    for (float& v : f->d) v = float(quantizeDescriptorValue(v)) / 400.0f;
  faces.setPhoto("s1", stored({f1}));
  faces.setPhoto("s2", stored({f2}));
  const PeopleModel& m = settle();
  ASSERT_EQ(m.suggestions.size(), 1u) << m.groups.size();
  const PeopleSuggestion s = m.suggestions[0];
  EXPECT_EQ(s.person, ana);

  people.answer(s, false);
  EXPECT_TRUE(doc()["no"].contains(s.face + "|" + ana));
  EXPECT_FALSE(doc()["labels"].contains(s.face));
  EXPECT_TRUE(settle().suggestions.empty());

  // Yes after the rejection still assigns the whole group.
  people.answer(s, true);
  const PeopleModel& yes = settle();
  ASSERT_EQ(yes.groups.size(), 1u);
  EXPECT_EQ(yes.groups[0].photos.size(), 3u);
  // A suggestion whose group is gone changes nothing.
  const uint64_t v = faces.version();
  people.answer(PeopleSuggestion{"c:gone:0", ana, "gone:0", "a0:0", 0.5}, true);
  EXPECT_EQ(faces.version(), v);
}

TEST_F(PeopleTest, BurstsOfChangesGiveOneComputationOfTheLastDocument) {
  settle();
  const int before = models;
  for (int k = 0; k < 20; ++k) {
    faces.setPhoto("p" + std::to_string(k), stored({faceOf(k % 3, k)}));
    clock->advance(100, io);  // inside the quiet period each time
  }
  EXPECT_EQ(models, before);
  const PeopleModel& m = settle();
  EXPECT_EQ(models, before + 1);
  EXPECT_EQ(m.groups.size(), 3u);
  // Photos analysed without faces do not make anyone recompute.
  faces.setPhoto("empty", "");
  clock->advance(People::kDebounceMs * 2, io);
  EXPECT_EQ(models, before + 1);
}

}  // namespace
}  // namespace vantor::photos
