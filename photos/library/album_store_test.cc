/*
 * Exercises AlbumStore against a real AppDataStore on a temporary LocalStore, with the clock read
 * from the fixture's `now` field so a test can step time. The io_context is never run, so tests
 * read the raw records through `record` to check stamps, covers and tombstones.
 */
#include "photos/library/album_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/random.h"

namespace vantor::photos {
namespace {

namespace fs = std::filesystem;

class AlbumStoreTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so `io` and `now` exist before `data` captures them,
  // and `dir` exists before `store` opens it.
  AlbumStoreTest()
      : dir(fs::temp_directory_path() / ("vantor-albums-test-" + newId())),
        store(dir),
        data(store, io.get_executor(), engine::loopScheduler(io.get_executor(), [this] { return now; })),
        albums(data) {}
  ~AlbumStoreTest() override { fs::remove_all(dir); }

  const Json& record(const std::string& id) { return data.get().at("albums").at(id); }

  asio::io_context io;  // never run: no sync happens in these tests
  int64_t now = 1'000;
  fs::path dir;
  engine::LocalStore store;
  engine::AppDataStore data;
  AlbumStore albums;
};

TEST_F(AlbumStoreTest, CreateAddRemoveAndCover) {
  const std::string id = albums.create("Praia", {"a", "b", "a", "c"});
  EXPECT_EQ(albums.get(id)->items, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(record(id)["c"], 1000);
  EXPECT_EQ(record(id)["u"], 1000);
  // The one-second sync delay: a clock of 1000 gives a due time of 2000.
  EXPECT_EQ(data.syncDue(), now + 1000);

  EXPECT_EQ(albums.add(id, {"b", "c"}), 0u);  // "Essas fotos já estavam no álbum"
  EXPECT_EQ(record(id)["u"], 1000);           // nothing written
  // "d" and "e" are new; the second "d" is already present by then, so 2 are added.
  EXPECT_EQ(albums.add(id, {"d", "a", "e", "d"}), 2u);
  EXPECT_EQ(albums.get(id)->items, (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  albums.setCover(id, "b");
  EXPECT_EQ(albums.get(id)->cover, "b");
  albums.remove(id, std::vector<std::string>{"b", "zz"});
  const auto album = albums.get(id);
  EXPECT_FALSE(album->cover);  // the cover went with its photo
  EXPECT_EQ(album->items, (std::vector<std::string>{"a", "c", "d", "e"}));
  EXPECT_EQ(albums.albumsOf("c").size(), 1u);
  EXPECT_TRUE(albums.albumsOf("b").empty());
}

TEST_F(AlbumStoreTest, EveryWriteMovesForwardEvenWithinOneMillisecond) {
  const std::string id = albums.create("A", {});
  albums.rename(id, "B");
  albums.rename(id, "C");
  // Create stamps 1000, and each rename takes max(1000, previous + 1), which gives 1001 and then
  // 1002.
  EXPECT_EQ(record(id)["u"], 1002);
  now = 5000;
  albums.rename(id, "D");
  // max(5000, 1003) is 5000.
  EXPECT_EQ(record(id)["u"], 5000);
  EXPECT_EQ(albums.get(id)->name, "D");
}

TEST_F(AlbumStoreTest, ADeletedAlbumStaysATombstoneAndIgnoresFurtherOperations) {
  const std::string id = albums.create("Festa", {"a"});
  albums.setCover(id, "a");
  albums.deleteAlbum(id);
  EXPECT_EQ(record(id)["x"], 1);
  EXPECT_EQ(record(id)["i"], Json::array());
  EXPECT_FALSE(record(id).contains("cv"));
  EXPECT_FALSE(albums.get(id));
  EXPECT_TRUE(albums.list().empty());
  const Json before = record(id);
  EXPECT_EQ(albums.add(id, {"b"}), 0u);
  albums.rename(id, "Outra");
  albums.setCover(id, "b");
  EXPECT_EQ(record(id), before);
  EXPECT_EQ(albums.add("unknown", {"a"}), 0u);
}

TEST_F(AlbumStoreTest, ADeletionReachesADeviceThatRenamedEarlier) {
  const std::string id = albums.create("Viagem", {"a"});
  Json renamedHere = data.get();
  renamedHere["albums"][id]["n"] = "Viagem 2024";
  renamedHere["albums"][id]["u"] = 1500;
  now = 2000;
  albums.deleteAlbum(id);  // the other device deletes later
  const auto rules = engine::appDataRules();
  // The deleting device stamped 2000 against the copy's 1500, so its tombstone wins the merge.
  rules->merge(renamedHere, data.get());
  EXPECT_EQ(renamedHere["albums"][id]["x"], 1);
}

}  // namespace
}  // namespace vantor::photos
