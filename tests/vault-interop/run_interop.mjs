// Vault files, names and records made by one side open on the other:
//   node run_interop.mjs PATH/TO/vault_interop_tool WORKDIR
// The Web Crypto side is webcrypto_vault.mjs; the native side is the tool.
import { spawnSync } from 'node:child_process';
import { webcrypto as crypto } from 'node:crypto';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  CHUNK,
  STORED_CHUNK,
  UNREADABLE,
  createRecord,
  decryptName,
  decryptStream,
  encryptFile,
  encryptName,
  openRecord,
  storedSize,
} from './webcrypto_vault.mjs';

const [tool, work] = process.argv.slice(2);
const sizes = [0, 1, 65536, 65537, 10000000];
let failures = 0;
const check = (ok, what) => {
  if (!ok) {
    failures++;
    console.error(`FAIL: ${what}`);
  }
};
const run = (mode, dir) => {
  const r = spawnSync(tool, [mode, dir], { encoding: 'utf8' });
  if (r.stderr) process.stderr.write(r.stderr);
  return r.status;
};
const rejects = async (promise) => {
  try {
    await promise;
    return null;
  } catch (e) {
    return e.message;
  }
};
const pieces = (bytes, size) => {
  const out = [];
  for (let at = 0; at < bytes.length; at += size) out.push(bytes.subarray(at, at + size));
  return out;
};

rmSync(work, { recursive: true, force: true });
const nodeDir = join(work, 'webcrypto');
const nativeDir = join(work, 'native');
mkdirSync(nodeDir, { recursive: true });
mkdirSync(nativeDir, { recursive: true });

// 1. Web Crypto writes; the native side opens.
{
  const password = 'Cofre do Jos\u00e9 2026';
  const { record, key } = await createRecord(password);
  const clearName = 'Relatório 2026 — versão final 📊.xlsx';
  for (const size of sizes) {
    const clear = crypto.getRandomValues(new Uint8Array(size > 65536 ? 65536 : size));
    const bytes = new Uint8Array(size);
    for (let at = 0; at < size; at += clear.length) bytes.set(clear.subarray(0, Math.min(clear.length, size - at)), at);
    bytes[size - 1] ^= 0x5a; // not a pure repetition at the end
    writeFileSync(join(nodeDir, `file-${size}.bin`), bytes);
    writeFileSync(join(nodeDir, `file-${size}.vtv1`), await encryptFile(key, bytes));
  }
  writeFileSync(
    join(nodeDir, 'vault.json'),
    JSON.stringify({
      record,
      password,
      passwordDecomposed: password.normalize('NFD'),
      name: await encryptName(key, clearName),
      clearName,
      sizes,
    }),
  );
  check(run('open', nodeDir) === 0, 'native side opens what Web Crypto wrote');
}

// 2. The native side writes; Web Crypto opens.
check(run('make', nativeDir) === 0, 'native side writes a vault');
{
  const doc = JSON.parse(readFileSync(join(nativeDir, 'vault.json'), 'utf8'));
  check(doc.record.iter === 310000 && doc.record.v === 1, 'record fields');
  const key = await openRecord(doc.record, doc.password);
  await openRecord(doc.record, doc.passwordDecomposed);
  check((await rejects(openRecord(doc.record, 'outra senha'))) === 'Senha incorreta.', 'wrong password');
  check((await decryptName(key, doc.name)) === doc.clearName, 'encrypted name');
  for (const size of doc.sizes) {
    const clear = readFileSync(join(nativeDir, `file-${size}.bin`));
    const stored = new Uint8Array(readFileSync(join(nativeDir, `file-${size}.vtv1`)));
    check(stored.length === storedSize(size), `stored size of ${size}`);
    const out = await decryptStream(key, pieces(stored, 100000), stored.length);
    check(Buffer.compare(out, clear) === 0, `file of ${size} bytes opens`);
    const chunks = Math.max(1, Math.ceil(size / CHUNK));
    if (chunks >= 2) {
      // Chunk 1 before chunk 0 (the second may be the short last one).
      const swapped = Buffer.concat([
        stored.subarray(0, 12),
        stored.subarray(12 + STORED_CHUNK, 12 + 2 * STORED_CHUNK),
        stored.subarray(12, 12 + STORED_CHUNK),
        stored.subarray(12 + 2 * STORED_CHUNK),
      ]);
      check((await rejects(decryptStream(key, [swapped], swapped.length))) === UNREADABLE, `swapped chunks of ${size}`);
      const cut = stored.subarray(0, 12 + (chunks - 1) * STORED_CHUNK);
      check((await rejects(decryptStream(key, [cut], cut.length))) === UNREADABLE, `cut file of ${size}`);
    } else {
      const cut = stored.subarray(0, stored.length - 1);
      check((await rejects(decryptStream(key, [cut], cut.length))) === UNREADABLE, `cut file of ${size}`);
    }
  }
}

if (failures) {
  console.error(`${failures} vault interoperability check(s) failed`);
  process.exit(1);
}
console.log('vault interoperability: all checks passed');
