// Demo mode's Telegram: an emulator running inside this process on the
// engine's own loop, holding the demo account and a sample drive, so the
// real engine, client and transfers run on real bytes with nothing leaving
// the machine (it listens on 127.0.0.1 only).
//
// On the first start the account's storage channel is written exactly as
// the program's devices write it (the channel's title, about text and muted
// notifications; one message per folder, file and empty file, with item
// captions and documents carrying real small files: JPEG photos with
// thumbnails, places and dates, short H.264 videos, a PNG drawing, MP3
// songs with tags, text and Markdown notes, a PDF). Everything the demo changes is kept in `stateDir`, so it
// survives a restart; deleting that folder starts the demo afresh.
//
// Use: build it, then point a telegram::Client (or the engine's session) at
// servers() and sign in with phone() and code(); the engine then finds the
// storage channel like on any account.
//
// Threads: construct, use and destroy it on the thread that runs `io` (or
// before `io` runs), and destroy it before `io` itself. Connections still closing after destruction keep the
// emulator alive until they end, so `io` may keep running safely.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/asio.h"
#include "telegram/config.h"
#include "tgemu/world.h"

namespace vantor::engine {

class DemoBackend {
 public:
  // Starts the emulator on `io` (state loaded from `stateDir`, created when
  // missing) and seeds the sample drive when the account is new. Throws
  // vantor::Error when the folder cannot be used or no port can be bound.
  DemoBackend(asio::io_context& io, std::filesystem::path stateDir);
  ~DemoBackend();
  DemoBackend(const DemoBackend&) = delete;
  DemoBackend& operator=(const DemoBackend&) = delete;

  // The emulator's data centres and its public key.
  telegram::ServerConfig servers() const;
  // The demo account's number in international form ("+15550100").
  std::string phone() const;
  // The login code the emulator accepts.
  std::string code() const;
  // The two-step password, when the demo account has one (it has none).
  std::optional<std::string> password() const;

  // Writes the state folder now (also done every second when changed, and
  // on destruction).
  void save();

 private:
  struct Running;
  static void armSaver(const std::shared_ptr<Running>& running);
  std::shared_ptr<Running> m_running;
};

// Writes the sample drive into `world` as the storage channel of `account`
// (the content hook of tgemu::seedDemo); exposed so tests and tools that
// build a World themselves get the same drive. Returns the channel id.
int64_t writeSampleDrive(tgemu::World& world, const tgemu::Account& account);

}  // namespace vantor::engine
