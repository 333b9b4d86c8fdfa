// Folders the program creates or recognises by name, beside the roles kept
// in DriveItem::special (see drive_item.h for effectiveRole).
//
// The names are Portuguese source texts: the UI shows a folder bearing
// exactly one of kTranslatedFolderNames through its translation lookup, and
// every other name as stored. Pure data; thread-safe.
#pragma once

#include <array>
#include <string_view>

namespace vantor::engine {

inline constexpr std::string_view kBackupRootName = "Backup do celular";
inline constexpr std::string_view kPcRootName = "Pastas do computador";
inline constexpr std::string_view kReceivedFolderName = "Recebidos no Telegram";
inline constexpr std::string_view kMusicFolderName = "Músicas";
inline constexpr std::string_view kSentPhotosFolderName = "Fotos enviadas";
inline constexpr std::string_view kVaultFolderName = "Cofre";

inline constexpr std::array<std::string_view, 5> kTranslatedFolderNames = {
    kBackupRootName, kPcRootName, kReceivedFolderName, kMusicFolderName, kSentPhotosFolderName};

// Whether the UI shows `name` through the translation lookup (exact match).
bool isTranslatedFolderName(std::string_view name);

// Folder colours (`co`) and icons (`ic`) a folder may carry; anything else is
// kept as stored but offered to nobody.
inline constexpr std::array<std::string_view, 12> kFolderColors = {
    "#6c8cff", "#4aa8e8", "#5cb8a7", "#7cc36a", "#f2a93b", "#ff8f7a",
    "#f06f9a", "#9b7bff", "#8b6f5a", "#7c8597", "#1b2b4a", "#c9a227"};
inline constexpr std::array<std::string_view, 11> kFolderIcons = {
    "briefcase", "heart", "camera", "music", "doc", "star", "house", "school", "plane", "piggy", "gamepad"};

bool isFolderColor(std::string_view color);
bool isFolderIcon(std::string_view icon);

}  // namespace vantor::engine
