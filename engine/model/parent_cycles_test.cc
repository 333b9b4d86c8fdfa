/*
 * Tests both parent repairs on small trees given as id and parent pairs. Each call is followed by
 * a comparison of the whole id-to-parent map, so any unexpected change also fails. The cycle test
 * runs each case on six orders of the same list, since each device may meet the items in its own
 * order.
 */
#include "engine/model/parent_cycles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace vantor::engine {
namespace {

// Builds a folder whose name equals its id; file starts from this and changes only the kind, so
// the two differ in nothing else.
DriveItem folder(std::string id, std::string parent) {
  DriveItem i;
  i.id = std::move(id);
  i.kind = ItemKind::Folder;
  i.name = i.id;
  i.parentId = std::move(parent);
  return i;
}

DriveItem file(std::string id, std::string parent) {
  DriveItem i = folder(std::move(id), std::move(parent));
  i.kind = ItemKind::File;
  return i;
}

// Maps each item's id to its parent; if an id repeats, only its last parent is kept.
std::map<std::string, std::string> parents(const std::vector<DriveItem>& items) {
  std::map<std::string, std::string> out;
  for (const DriveItem& i : items) out[i.id] = i.parentId;
  return out;
}

TEST(ParentCycles, EachCircleIsBrokenAtItsSmallestFolderWhateverTheOrder) {
  struct Case {
    const char* what;
    std::vector<DriveItem> items;
    std::map<std::string, std::string> expected;  // only the parents that change
    int broken;
  };
  // In the three-ring case the circle is m, x and k, with z and y below k. k is the smallest id of
  // the circle, so only k moves to root; z, y and f stay where they are.
  const std::vector<Case> cases = {
      {"no circle", {folder("a", "root"), folder("b", "a"), file("f", "b")}, {}, 0},
      {"a folder inside itself", {folder("a", "a"), file("f", "a")}, {{"a", "root"}}, 1},
      {"two folders inside each other", {folder("q", "p"), folder("p", "q"), file("f", "q")}, {{"p", "root"}}, 1},
      {"three in a ring, entered from a chain",
       {folder("m", "x"), folder("x", "k"), folder("k", "m"), folder("z", "k"), folder("y", "z"), file("f", "y")},
       {{"k", "root"}},
       1},
      {"two separate rings",
       {folder("b", "a"), folder("a", "b"), folder("d", "e"), folder("e", "d"), folder("c", "root")},
       {{"a", "root"}, {"d", "root"}},
       2},
      {"a file named as a parent is no link", {folder("a", "f"), file("f", "a")}, {}, 0},
      {"a missing parent is left alone", {folder("a", "gone"), folder("b", "a")}, {}, 0},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> want = parents(c.items);
    for (auto& [id, parent] : c.expected) want[id] = parent;
    // Every order of the list gives the same answer (each device meets the
    // items in its own order).
    std::vector<DriveItem> items = c.items;
    // A fixed seed gives the same six orders on every run. The first round uses the list as
    // written, because the shuffle comes after each check.
    std::mt19937 rng(7);
    for (int round = 0; round < 6; ++round) {
      std::vector<DriveItem> copy = items;
      EXPECT_EQ(breakParentCycles(copy), c.broken) << c.what;
      EXPECT_EQ(parents(copy), want) << c.what;
      std::shuffle(items.begin(), items.end(), rng);
    }
  }
}

TEST(ParentCycles, ItemsWhoseFolderIsGoneAreShownAtTheTopLevel) {
  struct Case {
    const char* what;
    std::vector<DriveItem> items;
    std::map<std::string, std::string> expected;  // only the parents that change
  };
  const std::vector<Case> cases = {
      {"every parent there", {folder("a", "root"), folder("b", "a"), file("f", "b")}, {}},
      {"a file and a folder in a deleted folder, with what is below",
       {folder("a", "gone"), file("f", "gone"), file("g", "a"), folder("b", "a")},
       {{"a", "root"}, {"f", "root"}}},
      {"an item named under a file", {file("f", "root"), file("g", "f"), folder("a", "f")},
       {{"g", "root"}, {"a", "root"}}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> want = parents(c.items);
    for (auto& [id, parent] : c.expected) want[id] = parent;
    std::vector<DriveItem> items = c.items;
    // Each expected change is one moved item, so the returned count must equal the number of
    // listed changes.
    EXPECT_EQ(rehomeOrphans(items), int(c.expected.size())) << c.what;
    EXPECT_EQ(parents(items), want) << c.what;
  }
}

}  // namespace
}  // namespace vantor::engine
