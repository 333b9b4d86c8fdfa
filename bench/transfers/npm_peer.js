// The peer of transfers_bench: the npm `telegram` client moving a file of
// the same size through the same tgemu.
//   upload      sendFile with 4 workers (512 KiB saveBigFilePart parts),
//               forceDocument — the library's own upload path
//   download    downloadMedia — the library's own download path (one
//               512 KiB upload.getFile at a time)
//   download×4  upload.getFile in 1 MiB chunks, 4 in flight, each checked and
//               dropped — the same request pattern as transfers_bench
//
// usage: node npm_peer.js DCS_JSON KEY_PEM_FILE PHONE CODE SIZE_BYTES
// (with NODE_PATH naming a node_modules that holds `telegram`). Prints one
// JSON line.
"use strict";

const crypto = require("crypto");
const fs = require("fs");
const os = require("os");
const path = require("path");

const { TelegramClient, Api } = require("telegram");
const { StringSession } = require("telegram/sessions");
const { CustomFile } = require("telegram/client/uploads");
const { Logger, LogLevel } = require("telegram/extensions/Logger");
const RSA = require("telegram/crypto/RSA");
const { ConnectionTCPObfuscated } = require("telegram/network");
const bigInt = require("big-integer");

const API_ID = 12345;
const API_HASH = "0123456789abcdef0123456789abcdef";
const CHUNK = 1024 * 1024;
const IN_FLIGHT = 4;

// Adds the emulator's RSA key to the keys the library trusts, under
// Telegram's fingerprint: the low 64 bits of SHA-1 over the TL-serialised
// modulus and exponent.
function trustKey(pem) {
  const tlBytes = (buf) => {
    const head = buf.length < 254 ? Buffer.from([buf.length])
      : Buffer.from([254, buf.length & 255, (buf.length >> 8) & 255, (buf.length >> 16) & 255]);
    const pad = (4 - ((head.length + buf.length) % 4)) % 4;
    return Buffer.concat([head, buf, Buffer.alloc(pad)]);
  };
  const jwk = crypto.createPublicKey(pem).export({ format: "jwk" });
  const n = Buffer.from(jwk.n, "base64url");
  const e = Buffer.from(jwk.e, "base64url");
  const sha = crypto.createHash("sha1").update(Buffer.concat([tlBytes(n), tlBytes(e)])).digest();
  const fingerprint = BigInt.asIntN(64, sha.readBigUInt64LE(12));
  RSA._serverKeys.set(fingerprint.toString(), { n: bigInt(n.toString("hex"), 16), e: parseInt(e.toString("hex"), 16) });
}

// Every emulated data centre listens on a port of its own, while the
// library dials the port of its session (443): the connection class puts
// the real one back.
function makeClient(dcs) {
  class Connection extends ConnectionTCPObfuscated {
    constructor(options) {
      const dc = dcs.find((d) => d.id === options.dcId);
      super({ ...options, port: dc ? dc.port : options.port });
    }
  }
  const c = new TelegramClient(new StringSession(""), API_ID, API_HASH, {
    connection: Connection,
    connectionRetries: 5,
    retryDelay: 100,
    autoReconnect: false,
    baseLogger: new Logger(LogLevel.ERROR),
  });
  c.session.setDC(dcs[0].id, dcs[0].host, 443);
  c.getDC = async (dcId) => {
    const dc = dcs.find((d) => d.id === dcId);
    if (!dc) throw new Error("no DC " + dcId);
    return { id: dc.id, ipAddress: dc.host, port: 443 };
  };
  return c;
}

async function main() {
  const [dcsJson, keyFile, phone, code, sizeText] = process.argv.slice(2);
  if (!sizeText) throw new Error("usage: node npm_peer.js DCS_JSON KEY_PEM_FILE PHONE CODE SIZE_BYTES");
  const dcs = JSON.parse(dcsJson).dcs;
  const size = Number(sizeText);
  trustKey(fs.readFileSync(keyFile, "utf8"));
  const client = makeClient(dcs);
  const source = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "npm-peer-")), "bench.bin");
  try {
    await client.start({
      phoneNumber: async () => phone,
      phoneCode: async () => code,
      password: async () => "",
      onError: async (e) => { throw e; },
    });
    const created = await client.invoke(new Api.channels.CreateChannel({ title: "Vantor Drive", about: "", broadcast: true }));
    const channel = created.chats[0];
    const content = crypto.randomBytes(size);
    // Above 20 MiB the library reads the parts from a file path, not a buffer.
    fs.writeFileSync(source, content);

    let t = process.hrtime.bigint();
    const sent = await client.sendFile(channel, {
      file: new CustomFile("bench.bin", size, source),
      forceDocument: true,
      workers: IN_FLIGHT,
    });
    const uploadS = Number(process.hrtime.bigint() - t) / 1e9;
    const doc = sent.media.document;

    t = process.hrtime.bigint();
    const whole = await client.downloadMedia(sent, {});
    const downloadS = Number(process.hrtime.bigint() - t) / 1e9;
    let verified = Buffer.isBuffer(whole) && whole.equals(content);

    const location = new Api.InputDocumentFileLocation({
      id: doc.id, accessHash: doc.accessHash, fileReference: doc.fileReference, thumbSize: "",
    });
    const chunks = Math.ceil(size / CHUNK);
    let next = 0;
    t = process.hrtime.bigint();
    await Promise.all(Array.from({ length: IN_FLIGHT }, async () => {
      while (next < chunks) {
        const k = next++;
        const got = await client.invoke(new Api.upload.GetFile({ location, offset: bigInt(k * CHUNK), limit: CHUNK }));
        const want = content.subarray(k * CHUNK, Math.min(size, (k + 1) * CHUNK));
        if (!got.bytes.equals(want)) verified = false;
      }
    }));
    const download4S = Number(process.hrtime.bigint() - t) / 1e9;

    console.log(JSON.stringify({
      client: "npm telegram",
      bytes: size,
      upload_s: uploadS,
      download_s: downloadS,
      download4_s: download4S,
      upload_MBps: size / uploadS / 1e6,
      download_MBps: size / downloadS / 1e6,
      download4_MBps: size / download4S / 1e6,
      verified,
    }));
    if (!verified) process.exitCode = 1;
  } finally {
    await client.destroy().catch(() => {});
    fs.rmSync(path.dirname(source), { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
