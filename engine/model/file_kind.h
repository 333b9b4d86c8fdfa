// What kind of thing a drive item is, for icons, filters and players.
//
// The kind is decided from the item's folder flag, its MIME type (may be
// empty) and the extension of its name (text after the last ".", lower
// case). Every feature that classifies files (listing chips, search type
// filters, the viewer, music and photo libraries) goes through fileKind so
// they agree. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/drive_item.h"

namespace vantor::engine {

enum class FileKind { Folder, Image, Video, Audio, Pdf, Sheet, Slides, Doc, Zip, Code, Text, Other };

FileKind fileKind(bool isFolder, std::string_view name, std::string_view mime);
FileKind fileKind(const DriveItem& item);

// Machine name ("folder", "image", …, "other") as the page and the bridge use it.
std::string_view fileKindName(FileKind kind);
std::optional<FileKind> fileKindFromName(std::string_view name);
// Display name in Portuguese ("Pasta", "Imagem", …; translated by the page).
std::string_view kindLabel(FileKind kind);
// Icon colour (#rrggbb); folders take the theme's colour, so "" for them.
std::string_view kindColour(FileKind kind);

// Search type groups: doc takes doc, text and code; folder, pdf, sheet,
// slides, image, video, audio and zip are their own group; the rest is other.
enum class TypeGroup { Folder, Doc, Pdf, Sheet, Slides, Image, Video, Audio, Zip, Other };

TypeGroup typeGroup(FileKind kind);
std::string_view groupName(TypeGroup group);
std::optional<TypeGroup> groupFromName(std::string_view name);
// "Pastas", "Documentos", … in the order the filter panel offers them.
std::string_view groupLabel(TypeGroup group);
const std::vector<TypeGroup>& groupsInPanelOrder();

// The colour a folder is shown in: its own `color` (legacy values mapped to
// the current palette), then its role's colour, then one derived from the
// name (so a folder keeps its colour on every device without storing it).
std::string folderColour(const DriveItem& folder);
std::string folderColour(std::optional<std::string_view> color, std::optional<std::string_view> role,
                         std::string_view name);

}  // namespace vantor::engine
