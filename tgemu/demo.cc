/*
 * Seeds the demo account once: a later call finds it by phone and returns it without adding
 * devices or running `content` again.
 */
#include "tgemu/demo.h"

namespace vantor::tgemu {

const Account& seedDemo(World& world, const DemoContent& content) {
  if (const Account* existing = world.accountByPhone(kDemoPhone)) return *existing;
  Account& account = world.addAccount(kDemoPhone, "Modo demonstração", "", 1);
  int64_t now = world.clock().nowMs();
  constexpr int64_t kDay = 24LL * 3600 * 1000;
  // Device times are set relative to the clock's current time: 40, 12 and 3 days before now.
  world.addDevice(account.userId, "Notebook da sala", "Pelagon", now - 40 * kDay);
  world.addDevice(account.userId, "iPhone 15", "Telegram iOS", now - 12 * kDay);
  world.addDevice(account.userId, "Pixel 8", "Telegram Android", now - 3 * kDay);
  if (content) content(world, account);
  return account;
}

}  // namespace vantor::tgemu
