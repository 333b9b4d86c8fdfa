// The Telegram side of demo mode: the account "Modo demonstração"
// (+1 555 0100) with three sample devices in its session list. The drive's
// own sample content (the storage channel, folders, captions, files) is
// written by the engine's demo seeding, which the hook receives with the
// World and the account so it can use storeDocument, addChannel and the
// message methods.
#pragma once

#include <functional>

#include "tgemu/world.h"

namespace vantor::tgemu {

inline constexpr const char* kDemoPhone = "15550100";

using DemoContent = std::function<void(World&, const Account&)>;

// Declares the demo account (once) and its sample devices, then runs
// `content`. Returns the account.
const Account& seedDemo(World& world, const DemoContent& content = {});

}  // namespace vantor::tgemu
