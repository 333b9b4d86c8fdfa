/*
 * Checks an update body and replaces the executable with it. The body is written to `next` and
 * made runnable, the current file is renamed to `previous`, then `next` is renamed into place, and
 * finally the target is asked to restart and quit. removePreviousExecutable clears `previous` at a
 * later start. Each failure removes `next` or moves the old file back.
 */
#include "host/lib/self_update.h"

namespace vantor::host {

Result<void> selfUpdate(bool raw, std::string_view body, const UpdateTarget* target) {
  // The executable is looked up first, so the store-install refusal comes before every other
  // check, even with no target.
  auto exe = target ? target->executable() : executablePath();
  if (exe && isStoreInstall(exe.value()))
    return Error("Na versão da Microsoft Store, as atualizações vêm pela própria loja.");
  // The cheap checks run before the no-target refusal, so a headless caller still gets the
  // specific reason.
  if (!raw) return Error("Dados de atualização inválidos.");
  if (body.size() < kMinUpdateBytes || !isInstallableImage(body))
    return Error("O arquivo de atualização não é um programa válido.");
  if (!target) return Error("A atualização só pode ser instalada pelo programa para computador.");
  if (!exe) return exe.error();

  const fs::path& path = exe.value();
  UpdateRules rules = updateRules(path);
  std::error_code ec;
  {
    auto file = File::create(rules.next);
    Result<void> written = file ? file.value().writeAll(body) : Result<void>(file.error());
    // The file is closed before makeRunnable, so it is complete when its permissions change and
    // before any rename.
    if (written && file) {
      file.value().close();
      written = makeRunnable(rules.next);
    }
    if (!written) {
      // Only a file that was created is removed. If create failed, nothing of this call's is at
      // `next`.
      if (file) {
        file.value().close();
        fs::remove(rules.next, ec);
      }
      return Error("Não foi possível gravar a atualização ({0}). Baixe pela página do Pelagon.",
                   {written.error().message()});
    }
  }
  fs::remove(rules.previous, ec);
  // ec now reflects only this rename. If it fails, for example because the program file is
  // missing, the program has not moved and `next` is deleted.
  fs::rename(path, rules.previous, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(rules.next, ignored);
    return Error("Sem permissão para trocar o programa ({0}). Baixe pela página do Pelagon.", {ec.message()});
  }
  fs::rename(rules.next, path, ec);
  if (ec) {
    std::error_code ignored;
    // Puts the old executable back, so a runnable file stays at `path`.
    fs::rename(rules.previous, path, ignored);
    return Error("Não foi possível trocar o programa ({0}).", {ec.message()});
  }
  (void)target->restart(path);
  if (target->quit) target->quit();
  return {};
}

void removePreviousExecutable() {
  auto exe = executablePath();
  if (!exe) return;
  std::error_code ec;
  fs::remove(updateRules(exe.value()).previous, ec);
}

}  // namespace vantor::host
