// Width and height of a JPEG or PNG image read from its header, without
// decoding it: what the emulator needs to describe an uploaded photo or
// thumbnail the way Telegram does. Nothing for other or malformed data.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace vantor::tgemu {

std::optional<std::pair<int, int>> imageSize(std::string_view bytes);

}  // namespace vantor::tgemu
