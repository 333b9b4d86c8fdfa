// The independent Telegram client (the npm package `telegram`, layer 198)
// set up against tgemu: the emulator's public key trusted at run time, each
// data centre dialled on its own port, sign-in with the code. Used by the
// conformance check and by the browser flows that look at the channel as a
// client that is not ours sees it.
"use strict";

const crypto = require("crypto");
const { TelegramClient, Api } = require("telegram");
const { StringSession } = require("telegram/sessions");
const { Logger, LogLevel } = require("telegram/extensions/Logger");
const RSA = require("telegram/crypto/RSA");
const { ConnectionTCPFull, ConnectionTCPAbridged, ConnectionTCPObfuscated } = require("telegram/network");
const bigInt = require("big-integer");

const CODE = "24680";
const API_ID = 12345;
const API_HASH = "0123456789abcdef0123456789abcdef";

// TL `bytes` of a big-endian number, as Telegram fingerprints keys.
function tlBytes(buf) {
  let head;
  if (buf.length < 254) head = Buffer.from([buf.length]);
  else head = Buffer.from([254, buf.length & 255, (buf.length >> 8) & 255, (buf.length >> 16) & 255]);
  const total = head.length + buf.length;
  return Buffer.concat([head, buf, Buffer.alloc((4 - (total % 4)) % 4)]);
}

function trustKey(pem) {
  const jwk = crypto.createPublicKey(pem).export({ format: "jwk" });
  const n = Buffer.from(jwk.n, "base64url");
  const e = Buffer.from(jwk.e, "base64url");
  const digest = crypto.createHash("sha1").update(Buffer.concat([tlBytes(n), tlBytes(e)])).digest();
  const fingerprint = BigInt.asIntN(64, digest.readBigUInt64LE(12));
  RSA._serverKeys.set(fingerprint.toString(), {
    n: bigInt(n.toString("hex"), 16),
    e: parseInt(e.toString("hex"), 16),
  });
  return fingerprint;
}

// The client library always dials port 80 (443 over TLS) and takes only
// the address from its session or help.getConfig; each emulated data
// centre has its own port, so the connection class puts it back.
function withPorts(Base, dcs) {
  return class extends Base {
    constructor(options) {
      const dc = dcs.find((d) => d.id === options.dcId);
      super({ ...options, port: dc ? dc.port : options.port });
    }
  };
}

function client(dcs, connection, session = "") {
  const c = new TelegramClient(new StringSession(session), API_ID, API_HASH, {
    connection: withPorts(connection, dcs),
    // The client drops a leading zero byte of a new auth key (1 key in 256
    // fails its own check); it simply makes another, as against Telegram.
    connectionRetries: 5,
    retryDelay: 100,
    autoReconnect: false,
    baseLogger: new Logger(LogLevel.ERROR),
  });
  // The session string stores the port as a signed 16-bit number, so it
  // keeps Telegram's 443 and the connection class dials the real port.
  c.session.setDC(dcs[0].id, dcs[0].host, 443);
  c.getDC = async (dcId) => {
    const dc = dcs.find((d) => d.id === dcId);
    if (!dc) throw new Error("no DC " + dcId);
    return { id: dc.id, ipAddress: dc.host, port: 443 };
  };
  return c;
}

async function signIn(c, phone, password, code = CODE) {
  await c.start({
    phoneNumber: async () => phone,
    phoneCode: async () => code,
    password: async () => password,
    onError: async (e) => { throw e; },
  });
}

module.exports = { Api, CODE, ConnectionTCPAbridged, ConnectionTCPFull, ConnectionTCPObfuscated, bigInt, client, signIn, trustKey };
