#include "base/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace vantor {
namespace {

TEST(SystemError, CommonCausesInOurWordsAndTheRestWrapped) {
  const std::pair<std::errc, const char*> cases[] = {
      {std::errc::no_such_file_or_directory, "O arquivo ou a pasta não existe."},
      {std::errc::permission_denied, "Sem permissão para acessar o arquivo ou a pasta."},
      {std::errc::operation_not_permitted, "Sem permissão para acessar o arquivo ou a pasta."},
      {std::errc::no_space_on_device, "Não há espaço livre no disco."},
      {std::errc::read_only_file_system, "O disco só permite leitura."},
      {std::errc::filename_too_long, "O nome ou o caminho é longo demais para este sistema."},
      {std::errc::file_exists, "Já existe um arquivo com esse nome."},
      {std::errc::device_or_resource_busy, "O arquivo está em uso por outro programa."},
      {std::errc::io_error, "Erro de leitura ou gravação no disco."},
  };
  for (const auto& [code, text] : cases) {
    const Error e = systemError(std::make_error_code(code));
    EXPECT_EQ(e.text(), text);
    EXPECT_TRUE(e.args().empty()) << text;
  }
  // The codes file calls give (the system's category) mean the same where
  // that category speaks errno (Windows' speaks its own error numbers).
  if (std::system_category().default_error_condition(ENOSPC) == std::errc::no_space_on_device)
    EXPECT_EQ(systemError(std::error_code(ENOSPC, std::system_category())).text(), "Não há espaço livre no disco.");
  // Anything else: our words around the system's own text.
  const std::error_code odd = std::make_error_code(std::errc::protocol_error);
  const Error other = systemError(odd);
  EXPECT_EQ(other.text(), "Erro do sistema: {0}");
  EXPECT_EQ(other.args(), std::vector<std::string>{odd.message()});
}

}  // namespace
}  // namespace vantor
