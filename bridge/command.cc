/*
 * Checks a call from the page against its command's declared arguments and reads the values that
 * passed. check() finds the command by exact name, lets raw-body commands through untouched, and
 * runs mismatch() on each declared key in order, stopping at the first reason. The Args accessors
 * then read those values, turning float-form integers into integers. CommandTable keeps commands
 * in a map by name.
 */
#include "bridge/command.h"

#include <limits>

namespace vantor::bridge {
namespace {

// Why a value does not fit its declared type, or empty when it does.
std::string mismatch(const Json* v, ArgType type) {
  // Every type except OptString and Any reports a missing key as "ausente".
  switch (type) {
    case ArgType::String:
      if (!v) return "ausente";
      return v->is_string() ? "" : "deve ser um texto";
    case ArgType::UInt:
      if (!v) return "ausente";
      // JSON numbers arrive as unsigned, signed or floating; a float counts
      // only when it holds an exact integer inside the range.
      if (v->is_number_unsigned()) return "";
      if (v->is_number_integer()) return v->get<int64_t>() >= 0 ? "" : "deve ser um inteiro não negativo";
      if (v->is_number_float()) {
        double d = v->get<double>();
        // 18446744073709551616.0 is 2^64, the first value past uint64_t; the round trip through
        // the cast rejects fractions, so 1e3 passes and 1.5 fails.
        if (d >= 0 && d < 18446744073709551616.0 && d == static_cast<double>(static_cast<uint64_t>(d)))
          return "";
      }
      return "deve ser um inteiro não negativo";
    case ArgType::Int:
      if (!v) return "ausente";
      if (v->is_number_integer()) {
        // An unsigned value above the int64_t maximum passes the integer test but cannot be read
        // as int64_t.
        if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
          return "deve ser um inteiro";
        return "";
      }
      if (v->is_number_float()) {
        double d = v->get<double>();
        // The bounds sit just inside the int64_t range so the cast cannot overflow; the round trip
        // then rejects fractions.
        if (d > -9.2e18 && d < 9.2e18 && d == static_cast<double>(static_cast<int64_t>(d))) return "";
      }
      return "deve ser um inteiro";
    case ArgType::Number:
      if (!v) return "ausente";
      return v->is_number() ? "" : "deve ser um número";
    case ArgType::Bool:
      if (!v) return "ausente";
      return v->is_boolean() ? "" : "deve ser verdadeiro ou falso";
    case ArgType::OptString:
      // An absent key, null or a string all pass, so OptString never reports a missing key.
      if (!v || v->is_null() || v->is_string()) return "";
      return "deve ser um texto ou nulo";
    case ArgType::StringList:
      if (!v) return "ausente";
      if (!v->is_array()) return "deve ser uma lista de textos";
      for (const auto& e : *v)
        if (!e.is_string()) return "deve ser uma lista de textos";
      return "";
    case ArgType::Object:
      if (!v) return "ausente";
      return v->is_object() ? "" : "deve ser um objeto";
    case ArgType::Any:
      return "";
  }
  // Reached only for a value outside the listed ArgType members.
  return "tipo desconhecido";
}

const Json& nullJson() {
  // One shared null, returned by reference, so json() can answer for an absent key without a
  // temporary.
  static const Json n;
  return n;
}

}  // namespace

std::string Args::str(const std::string& key) const { return m_json.at(key).get<std::string>(); }

uint64_t Args::uint(const std::string& key) const {
  const Json& v = m_json.at(key);
  // For a key declared UInt, a float here holds an exact integer that check() accepted, so the
  // cast drops nothing.
  if (v.is_number_float()) return static_cast<uint64_t>(v.get<double>());
  return v.get<uint64_t>();
}

int64_t Args::integer(const std::string& key) const {
  const Json& v = m_json.at(key);
  if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
  return v.get<int64_t>();
}

double Args::number(const std::string& key) const { return m_json.at(key).get<double>(); }
bool Args::boolean(const std::string& key) const { return m_json.at(key).get<bool>(); }

std::optional<std::string> Args::optStr(const std::string& key) const {
  auto it = m_json.find(key);
  // An explicit null reads as absent, the same as a missing key.
  if (it == m_json.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> Args::list(const std::string& key) const {
  return m_json.at(key).get<std::vector<std::string>>();
}

const Json& Args::json(const std::string& key) const {
  auto it = m_json.find(key);
  return it == m_json.end() ? nullJson() : *it;
}

bool Args::has(const std::string& key) const { return m_json.contains(key); }

void CommandTable::add(Command command) {
  // The name is copied first because moving the command empties its name.
  std::string name = command.name;
  m_commands[name] = std::move(command);
}

const Command* CommandTable::find(const std::string& name) const {
  auto it = m_commands.find(name);
  return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  // The map yields the names in sorted order.
  for (const auto& [name, _] : m_commands) out.push_back(name);
  return out;
}

Result<const Command*> CommandTable::check(Call& call) const {
  const Command* cmd = find(call.name);
  if (!cmd) return Error("Comando desconhecido: {0}", {call.name});
  if (cmd->rawBody) return cmd;  // the command judges its body and headers itself
  if (call.raw) {
    // A command that reads an argument object got bytes: every declared key
    // is missing, so the first one names the failure.
    call.args = Args();
  }
  const Json& all = call.args.all();
  // An array or scalar argument body fails as a whole, before any key is looked up.
  if (!all.is_object()) return Error("Argumentos inválidos em {0}: {1}", {call.name, "deve ser um objeto"});
  for (const ArgSpec& arg : cmd->args) {
    auto it = all.find(arg.key);
    const Json* v = it == all.end() ? nullptr : &*it;
    std::string why = mismatch(v, arg.type);
    // Only the first failing key is reported, in declaration order, so later keys are never
    // checked.
    if (!why.empty()) return Error("Argumento inválido “{0}” em {1}: {2}", {arg.key, call.name, why});
  }
  return cmd;
}

}  // namespace vantor::bridge
