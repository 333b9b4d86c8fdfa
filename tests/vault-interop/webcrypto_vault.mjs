// The vault formats written with nothing but Web Crypto, the way a browser
// build does it: this is the peer the native implementation must agree with.
// Kept deliberately independent of the C++ code (it follows the format
// description, not our implementation).

import { webcrypto } from 'node:crypto';

const crypto = webcrypto;
const subtle = webcrypto.subtle;
const enc = new TextEncoder();

export const MAGIC = [0x56, 0x54, 0x56, 0x31]; // "VTV1"
export const CHUNK = 65536;
export const STORED_CHUNK = CHUNK + 16;
export const NAME_PREFIX = '\u{1F512}v1:';
export const DAMAGED = 'Arquivo do cofre danificado.';
export const UNREADABLE = 'Não foi possível abrir: arquivo do cofre danificado ou senha diferente.';

export const b64 = (bytes) => Buffer.from(bytes).toString('base64');
export const unb64 = (text) => new Uint8Array(Buffer.from(text, 'base64'));
const b64url = (bytes) => Buffer.from(bytes).toString('base64url');
const unb64url = (text) => new Uint8Array(Buffer.from(text, 'base64url'));

export function storedSize(size) {
  return 12 + size + 16 * Math.max(1, Math.ceil(size / CHUNK));
}

async function passwordKey(password, salt, iter) {
  if (!Number.isFinite(iter) || iter < 100000 || iter > 10000000 || salt.length < 16) {
    throw new Error('Configuração do cofre inválida.');
  }
  const base = await subtle.importKey('raw', enc.encode(password.normalize('NFC')), 'PBKDF2', false, [
    'deriveKey',
  ]);
  return subtle.deriveKey(
    { name: 'PBKDF2', salt, iterations: iter, hash: 'SHA-256' },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

export async function createRecord(password, iter = 310000, now = Date.now()) {
  const raw = crypto.getRandomValues(new Uint8Array(32));
  const salt = crypto.getRandomValues(new Uint8Array(16));
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const pk = await passwordKey(password, salt, iter);
  const wrapped = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, pk, raw));
  const record = {
    v: 1,
    salt: b64(salt),
    iter,
    iv: b64(iv),
    key: b64(wrapped),
    u: now,
    id: crypto.randomUUID(),
    c: now,
  };
  return { record, key: await importVaultKey(raw) };
}

function importVaultKey(raw) {
  return subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

export async function openRecord(record, password) {
  const pk = await passwordKey(password, unb64(record.salt), record.iter);
  let raw;
  try {
    raw = await subtle.decrypt({ name: 'AES-GCM', iv: unb64(record.iv) }, pk, unb64(record.key));
  } catch {
    throw new Error('Senha incorreta.');
  }
  return importVaultKey(raw);
}

export async function encryptName(key, name) {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const ct = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, key, enc.encode(name)));
  const all = new Uint8Array(12 + ct.length);
  all.set(iv);
  all.set(ct, 12);
  return NAME_PREFIX + b64url(all);
}

export async function decryptName(key, stored) {
  if (!stored.startsWith(NAME_PREFIX)) throw new Error('not encrypted');
  const all = unb64url(stored.slice(NAME_PREFIX.length));
  const clear = await subtle.decrypt({ name: 'AES-GCM', iv: all.slice(0, 12) }, key, all.slice(12));
  return new TextDecoder().decode(clear);
}

function chunkIv(prefix, i) {
  const iv = new Uint8Array(12);
  iv.set(prefix);
  new DataView(iv.buffer).setUint32(8, i, false);
  return iv;
}

export async function encryptFile(key, bytes) {
  const prefix = crypto.getRandomValues(new Uint8Array(8));
  const chunks = Math.max(1, Math.ceil(bytes.length / CHUNK));
  const out = new Uint8Array(storedSize(bytes.length));
  out.set(MAGIC);
  out.set(prefix, 4);
  let at = 12;
  for (let i = 0; i < chunks; i++) {
    const plain = bytes.subarray(i * CHUNK, Math.min(bytes.length, (i + 1) * CHUNK));
    const last = i === chunks - 1;
    const ct = await subtle.encrypt(
      { name: 'AES-GCM', iv: chunkIv(prefix, i), additionalData: new Uint8Array([last ? 1 : 0]) },
      key,
      plain,
    );
    out.set(new Uint8Array(ct), at);
    at += ct.byteLength;
  }
  return out;
}

// Streaming decryption as downloads do it: accumulate, release a chunk only
// when more than one whole stored chunk is waiting, and decrypt the rest as
// the last chunk once every expected byte has arrived.
export async function decryptStream(key, pieces, expected) {
  let buf = new Uint8Array(0);
  let received = 0;
  let prefix = null;
  let index = 0;
  const out = [];
  const open = async (bytes, last) => {
    try {
      const clear = await subtle.decrypt(
        { name: 'AES-GCM', iv: chunkIv(prefix, index), additionalData: new Uint8Array([last ? 1 : 0]) },
        key,
        bytes,
      );
      index++;
      out.push(new Uint8Array(clear));
    } catch {
      throw new Error(UNREADABLE);
    }
  };
  for (const piece of pieces) {
    const next = new Uint8Array(buf.length + piece.length);
    next.set(buf);
    next.set(piece, buf.length);
    buf = next;
    received += piece.length;
    if (!prefix && buf.length >= 12) {
      if (MAGIC.some((m, i) => buf[i] !== m)) throw new Error(DAMAGED);
      prefix = buf.slice(4, 12);
      buf = buf.slice(12);
    }
    if (!prefix) continue;
    while (buf.length > STORED_CHUNK) {
      await open(buf.subarray(0, STORED_CHUNK), false);
      buf = buf.slice(STORED_CHUNK);
    }
    if (received >= expected) {
      if (buf.length === 0) throw new Error(UNREADABLE);
      while (buf.length > 0) {
        const take = Math.min(STORED_CHUNK, buf.length);
        await open(buf.subarray(0, take), take === buf.length);
        buf = buf.slice(take);
      }
    }
  }
  if (received !== expected || !prefix) throw new Error(received < 12 ? DAMAGED : UNREADABLE);
  return Buffer.concat(out);
}
