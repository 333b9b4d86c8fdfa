/*
 * Turns a system error code into a user-facing Error. The code is first reduced to its portable
 * std::errc condition. That condition is tested against groups of common causes in a fixed order.
 * Any condition not listed falls through to a generic message that carries the system's own text
 * as argument {0}.
 */
#include "base/system_error.h"

namespace vantor {

Error systemError(const std::error_code& ec) {
  // The portable meaning of the code (a Windows error maps onto these too).
  const std::error_condition c = ec.default_error_condition();
  using E = std::errc;
  // Comparing conditions rather than ec itself lets codes of the system category match std::errc
  // wherever that category maps them, as the ENOSPC case in the test shows.
  if (c == E::no_such_file_or_directory || c == E::no_such_device)
    return Error("O arquivo ou a pasta não existe.");
  if (c == E::permission_denied || c == E::operation_not_permitted)
    return Error("Sem permissão para acessar o arquivo ou a pasta.");
  // A file too large for the file system gets the same message as a full disk.
  if (c == E::no_space_on_device || c == E::file_too_large) return Error("Não há espaço livre no disco.");
  if (c == E::read_only_file_system) return Error("O disco só permite leitura.");
  if (c == E::filename_too_long) return Error("O nome ou o caminho é longo demais para este sistema.");
  if (c == E::file_exists) return Error("Já existe um arquivo com esse nome.");
  if (c == E::not_a_directory) return Error("Parte do caminho não é uma pasta.");
  if (c == E::is_a_directory) return Error("É uma pasta, não um arquivo.");
  if (c == E::directory_not_empty) return Error("A pasta não está vazia.");
  if (c == E::device_or_resource_busy || c == E::text_file_busy)
    return Error("O arquivo está em uso por outro programa.");
  if (c == E::too_many_files_open || c == E::too_many_files_open_in_system)
    return Error("Arquivos abertos demais. Tente de novo.");
  if (c == E::io_error) return Error("Erro de leitura ou gravação no disco.");
  if (c == E::too_many_symbolic_link_levels) return Error("O caminho tem atalhos demais.");
  if (c == E::cross_device_link) return Error("Não é possível mover entre discos diferentes.");
  // The system text travels as an argument, not spliced in, so the message text stays fixed for
  // translation.
  return Error("Erro do sistema: {0}", {ec.message()});
}

}  // namespace vantor
