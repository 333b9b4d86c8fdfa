// Writes the small Web Crypto fixture that formats/vault_test.cc opens:
//   node make_fixture.mjs OUTDIR
// Run once by hand when the fixture must change; the output is committed.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRecord, encryptName, encryptFile } from './webcrypto_vault.mjs';

const out = process.argv[2];
const password = 'Cofre do Jos\u00e9 2026';
const { record, key } = await createRecord(password, 100000, 1765000000000);
const clearName = 'Declaração de imposto 📄.pdf';
const size = 70000;
const bytes = new Uint8Array(size);
for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7) & 0xff;
writeFileSync(join(out, 'webcrypto-file.vtv1'), await encryptFile(key, bytes));
writeFileSync(
  join(out, 'webcrypto-vault.json'),
  JSON.stringify(
    {
      record,
      password,
      passwordDecomposed: password.normalize('NFD'),
      name: await encryptName(key, clearName),
      clearName,
      fileSize: size,
      fileHead: Buffer.from(bytes.subarray(0, 12)).toString('base64'),
    },
    null,
    2,
  ) + '\n',
);
