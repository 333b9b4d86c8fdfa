/*
 * Chooses the language of the command line's texts: setLanguage sets or clears one shared table
 * pointer, and text looks each Portuguese template up there before filling its arguments.
 */
#include "cli/texts.h"

#include "base/json.h"

namespace vantor::cli {

// The interface's English table, generated into the build from
// app/src/i18n/en.json.
extern const char* const kEnglishTable;

namespace {

const Json* g_table = nullptr;

}  // namespace

bool setLanguage(const std::string& lang) {
  if (lang == "pt" || lang == "pt-BR") {
    g_table = nullptr;
    return true;
  }
  if (lang == "en" || lang == "en-US") {
    // Parsed once; a table that fails to parse becomes an empty object, so every text stays
    // Portuguese.
    static const Json table = parseJson(kEnglishTable).value_or(Json::object());
    g_table = &table;
    return true;
  }
  return false;
}

std::string text(const std::string& portuguese, const std::vector<std::string>& args) {
  std::string templ = portuguese;
  if (g_table && g_table->is_object()) {
    auto it = g_table->find(portuguese);
    if (it != g_table->end() && it->is_string()) templ = it->get<std::string>();
  }
  return fillPlaceholders(templ, args);
}

std::string message(const Error& error) { return text(error.text(), error.args()); }

}  // namespace vantor::cli
