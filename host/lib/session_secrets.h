// The system's secret store (host/platform) as the engine's SecretStore, for
// keeping the Telegram session between runs.
//
// Threads: whoever holds it calls it from one thread at a time (the engine's
// loop); each call may block for a D-Bus round trip.
#pragma once

#include <filesystem>
#include <memory>

#include "engine/account/session_store.h"

namespace vantor::host {

// Null when this system has no secret store at all.
std::unique_ptr<engine::SecretStore> makeSessionSecretStore();

// The folder downloads are saved in: "Pelagon" in the user's Downloads
// folder, else in the home folder; empty when neither is known.
std::filesystem::path downloadsFolder();

// The open-with cache (<cache>/Vantor/open): files downloaded to be opened
// by another program, kept as <key>/<name> so the next open finds them.
std::filesystem::path openCacheFolder();

// Opens a file the core downloaded (into the downloads folder or the
// open-with cache) with the system, through the same guard as the page's
// open_path: a program or script is shown in its folder, never run.
// Failures are logged. Callable from any thread.
void openDownloaded(const std::filesystem::path& file);

}  // namespace vantor::host
