// The drive's channel as a Telegram client that is not ours sees it: the
// npm package `telegram` (installed with tests/tgemu-interop by the
// bootstrap) signed in to the emulator as the account, reading every
// message of the channel with its caption, file name and bytes.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(new URL("../../tests/tgemu-interop/package.json", import.meta.url));
const peer = require("./peer.js");

// [{id, text, fileName, bytes}] newest first; `bytes` is null for a message
// without a document.
export async function channelAsPeerSeesIt(emulator, phone, code) {
  peer.trustKey(readFileSync(emulator.key, "utf8"));
  const c = peer.client(emulator.dcs, peer.ConnectionTCPFull);
  try {
    await peer.signIn(c, phone, undefined, code);
    const dialogs = await c.getDialogs({});
    const channel = dialogs.map((d) => d.entity).find((e) => e instanceof peer.Api.Channel && e.title === "Vantor Drive");
    if (!channel) throw new Error("the account has no drive channel");
    const out = [];
    for (const m of await c.getMessages(channel, { limit: 1000 })) {
      const document = m.media && m.media.document;
      const named = document && document.attributes.find((a) => a instanceof peer.Api.DocumentAttributeFilename);
      out.push({ id: m.id, text: m.message || "", fileName: named ? named.fileName : null, bytes: document ? await c.downloadMedia(m, {}) : null });
    }
    return out;
  } finally {
    await c.disconnect().catch(() => undefined);
  }
}
