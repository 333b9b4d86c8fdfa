// The command line's texts: Portuguese as written in the code, English with
// `--lang en` from the interface's own English table (keyed by the
// Portuguese text), built into the program.
//
// Thread rule: setLanguage once at start, before any text is shown.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace vantor::cli {

// "pt" (default) or "en"; false for any other language.
bool setLanguage(const std::string& lang);
// The template in the chosen language with its arguments filled in.
std::string text(const std::string& portuguese, const std::vector<std::string>& args = {});
// An error's message in the chosen language.
std::string message(const Error& error);

}  // namespace vantor::cli
