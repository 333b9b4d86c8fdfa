/*
 * Checks the device stores against a throwaway profile folder: LocalStore's kv values, thumbnails,
 * usage counts, deletes and clears, and its recovery from broken or unusable files; LocalPrefs key
 * prefixes and the demo split; and SettingsStore's defaults, lenient parsing, merging and
 * notifications. Every test gets a fresh folder from the TempProfile fixture, which is removed
 * afterwards, so no state carries over between tests. Reopening a store in the same folder stands
 * in for a restart.
 */
#include "engine/model/local_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/random.h"
#include "engine/model/local_prefs.h"
#include "engine/model/settings.h"

namespace vantor::engine {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under the system temp directory, named with a random id so that
// concurrent runs do not share files.
class TempProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("vantor-store-test-" + newId());
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing in TearDown.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  // Writes raw bytes in binary mode; used to plant files that are not databases, or a plain file
  // where a folder is expected.
  void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  fs::path m_dir;
};

using LocalStoreTest = TempProfile;
using LocalPrefsTest = TempProfile;
using SettingsStoreTest = TempProfile;

TEST_F(LocalStoreTest, ValuesSurviveReopen) {
  // The length is given explicitly so the NUL at offset 2 stays in the string; this shows blobs
  // round-trip byte for byte.
  const std::string jpeg("\xFF\xD8\x00\x01\xFF\xD9", 6);  // embedded NUL kept
  {
    LocalStore store(m_dir);
    EXPECT_EQ(store.path(), m_dir / "vantor-cache.db");
    store.setKv("index", OrderedJson{{"key", "1:2"}, {"pts", 7}, {"index", {{"metas", {1, 2, 3}}}}});
    store.setKv("sync.state.p1", OrderedJson{{"z", 1}, {"a", 2}});
    store.putThumb("item1", jpeg);
    store.putThumb("item2", std::nullopt);
    // An empty view is an empty image, not nullopt: bind() writes it as a zero-length blob, so it
    // reads back as StoredThumb{false, {}} rather than "none".
    store.putThumb("cover:x", std::string_view());
  }
  LocalStore store(m_dir);
  auto kv = store.getKv("sync.state.p1");
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->dump(), R"({"z":1,"a":2})") << "key order kept";
  EXPECT_EQ(store.getThumb("item1"), (StoredThumb{false, jpeg}));
  EXPECT_EQ(store.getThumb("item2"), (StoredThumb{true, {}})) << "known to have none";
  EXPECT_EQ(store.getThumb("cover:x"), (StoredThumb{false, {}})) << "an empty image is not 'none'";
  EXPECT_FALSE(store.getThumb("item3")) << "unknown";
  EXPECT_FALSE(store.getKv("missing"));
  // Worked numbers: items 3 comes from the three metas in the kv "index" value, since no index
  // rows exist; thumbs 2 counts item1 and cover:x, but not item2, which is "none"; thumbBytes is 6
  // (jpeg) plus 0 (the empty image).
  EXPECT_EQ(store.usage(), (StoreUsage{3, 2, 6}));

  store.setKv("sync.state.p1", OrderedJson(5));
  EXPECT_EQ(store.getKv("sync.state.p1"), OrderedJson(5));
  store.removeKv("sync.state.p1");
  EXPECT_FALSE(store.getKv("sync.state.p1"));
}

TEST_F(LocalStoreTest, DeleteAndClear) {
  LocalStore store(m_dir);
  store.putThumb("a", "A");
  store.putThumb("b", "BB");
  store.putThumb("face:a", "F");
  store.setKv("index", OrderedJson{{"index", {{"metas", OrderedJson::array()}}}});
  // "zzz" is unknown and is simply ignored; "face:a" survives because only exact ids match.
  store.deleteItems({"a", "zzz"});
  EXPECT_FALSE(store.getThumb("a"));
  EXPECT_TRUE(store.getThumb("b"));
  EXPECT_TRUE(store.getThumb("face:a")) << "only exact item ids";
  store.clearThumbs();
  EXPECT_FALSE(store.getThumb("b"));
  // clearThumbs touches only thumbnails; kv values stay.
  EXPECT_TRUE(store.getKv("index"));
  store.putThumb("c", "C");
  store.clearAll();
  EXPECT_FALSE(store.getThumb("c"));
  EXPECT_FALSE(store.getKv("index"));
  EXPECT_EQ(store.usage(), StoreUsage{});
}

TEST_F(LocalStoreTest, KeysAreDataNotSql) {
  LocalStore store(m_dir);
  // The key looks like SQL, but it is bound as a parameter, so the kv table survives and both keys
  // read back.
  const std::string key = "x'); DROP TABLE kv; --";
  store.setKv(key, OrderedJson("v"));
  store.setKv("other", OrderedJson(1));
  EXPECT_EQ(store.getKv(key), OrderedJson("v"));
  EXPECT_EQ(store.getKv("other"), OrderedJson(1));
}

TEST_F(LocalStoreTest, DemoStoreIsSeparate) {
  LocalStore real(m_dir);
  // Both stores are open at once in the same folder; they use different file names, so one's
  // clearAll leaves the other's data intact.
  LocalStore demo(m_dir, true);
  EXPECT_EQ(LocalStore::databaseName(true), "vantor-cache-demo");
  EXPECT_EQ(demo.path(), m_dir / "vantor-cache-demo.db");
  real.setKv("index", OrderedJson(1));
  demo.setKv("index", OrderedJson(2));
  demo.clearAll();
  EXPECT_EQ(real.getKv("index"), OrderedJson(1));
  EXPECT_FALSE(demo.getKv("index"));
}

TEST_F(LocalStoreTest, CorruptFileReadsEmptyAndStartsOver) {
  const fs::path file = m_dir / "vantor-cache.db";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The 16-byte SQLite file magic followed by 80 bytes makes a 96-byte file: it is taken for
  // SQLite, yet its header is unusable.
  std::string header("SQLite format 3\0", 16);
  const Case cases[] = {
      {"garbage", std::string(5000, 'x')},
      {"truncated header", header + std::string(80, '\x01')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's aside copy, so the exists check below proves that this case
    // moved its own file aside.
    fs::remove(file.string() + ".corrupt");
    writeFile(file, c.bytes);
    // Setup fails with NOTADB or CORRUPT while the handle is still open, so the constructor calls
    // startOver(): the file is renamed to ".corrupt" and a new empty store is created.
    LocalStore store(m_dir);
    EXPECT_FALSE(store.getKv("index"));
    EXPECT_FALSE(store.getThumb("a"));
    EXPECT_EQ(store.usage(), StoreUsage{});
    store.setKv("index", OrderedJson(3));
    EXPECT_EQ(store.getKv("index"), OrderedJson(3)) << "a fresh store works";
    EXPECT_TRUE(fs::exists(file.string() + ".corrupt")) << "the broken file is kept aside";
  }
}

TEST_F(LocalStoreTest, UnopenableProfileReadsAsAbsent) {
  // The profile "folder" is a plain file: nothing can be created in it.
  const fs::path blocked = m_dir / "blocked";
  writeFile(blocked, "x");
  // A plain file stands where the folder should be, so both create_directories and sqlite3_open_v2
  // fail and m_db stays null; every later call must act as a no-op or read as absent, without
  // throwing.
  LocalStore store(blocked);
  store.setKv("index", OrderedJson(1));
  store.putThumb("a", "A");
  store.deleteItems({"a"});
  store.clearAll();
  EXPECT_FALSE(store.getKv("index"));
  EXPECT_FALSE(store.getThumb("a"));
  EXPECT_EQ(store.usage(), StoreUsage{});
  // LocalPrefs follows the same rule: the set is dropped, and SettingsStore falls back to the
  // default Settings.
  LocalPrefs prefs(blocked);
  prefs.set("account", "1");
  EXPECT_FALSE(prefs.get("account"));
  SettingsStore settings(prefs);
  EXPECT_EQ(settings.get(), Settings{});
}

TEST_F(LocalStoreTest, UnreadableKvValueReadsAsAbsent) {
  {
    // A kv row whose value is not valid JSON is planted; getKv must treat it as absent, and usage
    // must count no items from it.
    StoreDatabase db(m_dir / "vantor-cache.db", "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);",
                     "test");
    ASSERT_TRUE(db.run("INSERT INTO kv (key, value) VALUES ('index', '{not json')"));
  }
  LocalStore store(m_dir);
  EXPECT_FALSE(store.getKv("index"));
  EXPECT_EQ(store.usage().items, 0);
}

TEST_F(LocalPrefsTest, PrefixesNullAndReopen) {
  {
    LocalPrefs prefs(m_dir);
    EXPECT_EQ(prefs.fullKey("settings"), "vantor.settings");
    prefs.set("account", "12345");
    prefs.set("channel.12345", R"({"id":"1","hash":"2"})");
    prefs.set("sync.last.a%b", "1");
    prefs.set("sync.last.ab", "2");
    prefs.set("lang", "en");
  }
  LocalPrefs prefs(m_dir);
  EXPECT_EQ(prefs.get("account"), "12345");
  // The prefix is matched literally: "%" is not a wildcard, so "sync.last.a%" matches only
  // "sync.last.a%b".
  EXPECT_EQ(prefs.names("sync.last."), (std::vector<std::string>{"sync.last.a%b", "sync.last.ab"}));
  EXPECT_EQ(prefs.names("sync.last.a%"), (std::vector<std::string>{"sync.last.a%b"})) << "no wildcards";
  // nullopt removes the key.
  prefs.set("account", std::nullopt);
  EXPECT_FALSE(prefs.get("account"));
  EXPECT_EQ(prefs.get("lang"), "en");

  LocalPrefs demo(m_dir, true);
  EXPECT_EQ(demo.prefix(), "vantor-demo.");
  EXPECT_EQ(demo.fullKey("settings"), "vantor-demo.settings");
  // "lang" always maps to the real prefix, so both demo and real prefs read and write one language
  // value.
  EXPECT_EQ(demo.fullKey("lang"), "vantor.lang") << "the language is shared";
  EXPECT_FALSE(demo.get("channel.12345"));
  EXPECT_EQ(demo.get("lang"), "en");
  demo.set("channel.12345", "demo");
  // Clearing removes only keys under this prefs' own prefix; the shared "lang" key survives, as
  // the final check on prefs shows.
  demo.clear();
  EXPECT_FALSE(demo.get("channel.12345"));
  EXPECT_EQ(prefs.get("channel.12345"), R"({"id":"1","hash":"2"})") << "demo wipe leaves real keys";
  EXPECT_EQ(prefs.get("lang"), "en");
  prefs.clear();
  EXPECT_TRUE(prefs.names().size() == 1 && prefs.get("lang") == "en");
}

TEST_F(SettingsStoreTest, DefaultsAndStoredRecords) {
  const Settings defaults;
  EXPECT_EQ(toJson(defaults), Json::parse(R"({"theme":"auto","layout":"auto","trashDays":30,"parallelUploads":2,
      "cacheMB":1024,"confirmTrash":false,"showSpecialInRoot":true,"lockAfterMin":5,"musicModule":true})"));
  struct Case {
    const char* stored;  // nullptr: nothing stored
    Settings expected;
  };
  Settings older = defaults;
  older.theme = "dark";
  older.trashDays = 0;
  Settings mixed = defaults;
  mixed.cacheMB = 2048;
  // Non-object or unparsable records give the defaults. Fields are read one by one: missing or
  // mistyped ones (theme 3, trashDays "30", a null musicModule, a fractional lockAfterMin) keep
  // their defaults, while a valid cacheMB of 2048 is taken.
  const Case cases[] = {
      {nullptr, defaults},
      {"not json", defaults},
      {"[1,2]", defaults},
      // An older version's record without musicModule reads as on.
      {R"({"theme":"dark","trashDays":0})", older},
      {R"({"theme":3,"trashDays":"30","cacheMB":2048,"musicModule":null,"lockAfterMin":1.5})", mixed},
  };
  for (const Case& c : cases) {
    LocalPrefs prefs(m_dir);
    // nullptr removes the record, so each case starts from only its own stored value, even though
    // all cases share one folder.
    prefs.set("settings", c.stored ? std::optional<std::string_view>(c.stored) : std::nullopt);
    SettingsStore store(prefs);
    EXPECT_EQ(store.get(), c.expected) << (c.stored ? c.stored : "(none)");
  }
}

TEST_F(SettingsStoreTest, SetMergesWritesWholeAndNotifies) {
  LocalPrefs prefs(m_dir);
  prefs.set("settings", R"({"theme":"light","futureField":{"x":1}})");
  SettingsStore store(prefs);
  std::vector<Settings> seen;
  const int token = store.subscribe([&](const Settings& s) { seen.push_back(s); });

  // "4" is a string, so parallelUploads keeps its value of 2; the valid fields are merged over the
  // stored record.
  Settings s = store.set(Json{{"trashDays", 7}, {"confirmTrash", true}, {"parallelUploads", "4"}});
  EXPECT_EQ(s.theme, "light");
  EXPECT_EQ(s.trashDays, 7);
  EXPECT_TRUE(s.confirmTrash);
  EXPECT_EQ(s.parallelUploads, 2) << "mistyped patch field ignored";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], s);

  auto stored = Json::parse(*prefs.get("settings"));
  EXPECT_EQ(stored["trashDays"], 7);
  EXPECT_EQ(stored["musicModule"], true) << "written back whole";
  EXPECT_EQ(stored["futureField"], Json({{"x", 1}})) << "unknown fields kept";
  EXPECT_EQ(SettingsStore(prefs).get(), s) << "persisted";

  store.unsubscribe(token);
  // After unsubscribe, reset sends no notification; it removes the record and reads back as the
  // defaults.
  store.reset();
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_FALSE(prefs.get("settings"));
  EXPECT_EQ(store.get(), Settings{});

  // The demo record is its own.
  LocalPrefs demoPrefs(m_dir, true);
  // The demo prefs keep settings under their own prefix, so changing the demo theme leaves the
  // real one at "auto".
  SettingsStore demo(demoPrefs);
  demo.set(Json{{"theme", "dark"}});
  EXPECT_EQ(store.get().theme, "auto");
  EXPECT_EQ(demo.get().theme, "dark");
}

}  // namespace
}  // namespace vantor::engine
