// Opening files, showing them in their folder, and opening web addresses,
// under rules that keep the page from starting programs or visiting
// arbitrary sites.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "host/files/app_folders.h"
#include "host/guard/folder_guard.h"
#include "host/platform/platform.h"

namespace vantor::host {

inline constexpr const char* kOpenNotFoundText = "Arquivo não encontrado.";
inline constexpr const char* kOpenDeniedText = "Acesso negado.";
inline constexpr const char* kProgramRefusedText =
    "Por segurança, programas não são abertos pelo Pelagon. O arquivo foi mostrado na pasta.";
inline constexpr const char* kLinkRefusedText = "Endereço não permitido.";

// Hosts that open_link (and external links clicked in the page) may open:
// exact host names, and parent domains that match themselves and any host
// ending in "." + domain.
struct LinkAllowlist {
  std::vector<std::string> hosts;
  std::vector<std::string> domains;
};

// The file can be opened or revealed: it lies in one of the program's own
// folders (downloads, the older downloads folder, the cache) or was saved in
// this run. Answers the canonical path, or kOpenNotFoundText / kOpenDeniedText.
Result<fs::path> openGuard(const fs::path& path, const AppFolders& folders, const GrantedFiles& granted);

// Whether the name's extension marks a program or macro document that is
// never opened (compared lower-cased; ".bat" alone has the extension "bat").
bool hasBlockedExtension(const fs::path& path);

// open_path: guarded files open with their program; programs (by extension,
// or by what they are on this system) are shown in their folder instead and
// refused with kProgramRefusedText.
Result<void> openPath(const fs::path& path, const AppFolders& folders, const GrantedFiles& granted,
                      Shell& shell);

// reveal_path: the open guard, else the folder guard; then the file manager.
Result<void> revealPath(const fs::path& path, const AppFolders& folders, const GrantedFiles& granted,
                        const AllowedFolders& allowed, Shell& shell);

// Whether `url` is an https address on an allowed host, with nothing that a
// browser could read differently (white space, control characters, a port,
// user info, characters outside host names).
bool linkAllowed(const std::string& url, const LinkAllowlist& allowlist);

// open_link: allowed addresses open in the default browser.
Result<void> openLink(const std::string& url, const LinkAllowlist& allowlist, Shell& shell);

}  // namespace vantor::host
