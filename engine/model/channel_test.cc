/*
 * Checks the fixed marks that every device uses to find the storage channel: the titles, the about
 * marker and the remembered-channel text with its rejected forms. It also checks the exact-match
 * name, colour and icon lists of the special folders.
 */
#include "engine/model/channel.h"

#include <gtest/gtest.h>

#include "engine/model/folder_roles.h"

namespace vantor::engine {
namespace {

TEST(StorageChannel, Identity) {
  EXPECT_TRUE(isChannelTitle("Vantor Drive"));
  EXPECT_TRUE(isChannelTitle("Pelagon Drive"));
  EXPECT_FALSE(isChannelTitle("vantor drive"));
  EXPECT_TRUE(isChannelTitle(kChannelTitle));
  EXPECT_TRUE(hasChannelMarker(kChannelAbout));
  EXPECT_TRUE(hasChannelMarker("edited about… vantor-storage-v1 ok"));
  EXPECT_FALSE(hasChannelMarker("Armazenamento do app Pelagon."));
}

TEST(StorageChannel, RememberedChannelText) {
  const RememberedChannel c{1234567890123, -987654321987654321};
  EXPECT_EQ(channelPrefKey(42), "channel.42");
  EXPECT_EQ(rememberedChannelText(c), R"({"id":"1234567890123","hash":"-987654321987654321"})");
  EXPECT_EQ(parseRememberedChannel(rememberedChannelText(c)), c);
  EXPECT_EQ(parseRememberedChannel(R"({"id":5,"hash":6})"), (RememberedChannel{5, 6}));
  // Rejected inputs include a missing hash, trailing characters, empty text, a zero id and an id
  // past the int64 range. "99999999999999999999" overflows, so from_chars fails rather than
  // wrapping.
  for (const char* bad : {"", "null", "[]", R"({"id":"5"})", R"({"id":"5x","hash":"1"})", R"({"id":"","hash":"1"})",
                          R"({"id":"0","hash":"1"})", R"({"id":"99999999999999999999","hash":"1"})"})
    EXPECT_FALSE(parseRememberedChannel(bad)) << bad;
}

TEST(SpecialFolders, Names) {
  EXPECT_TRUE(isTranslatedFolderName("Recebidos no Telegram"));
  EXPECT_TRUE(isTranslatedFolderName("Músicas"));
  // Matching is exact, so a change of case fails. Colours likewise accept only lower-case hex.
  EXPECT_FALSE(isTranslatedFolderName("músicas")) << "exact names only";
  EXPECT_FALSE(isTranslatedFolderName("Cofre"));
  EXPECT_TRUE(isFolderColor("#c9a227"));
  EXPECT_FALSE(isFolderColor("#C9A227"));
  EXPECT_TRUE(isFolderIcon("gamepad"));
  EXPECT_FALSE(isFolderIcon("rocket"));
}

}  // namespace
}  // namespace vantor::engine
