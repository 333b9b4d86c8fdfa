// Face analysis throughput: the native analysis (face_probe) against the
// published JavaScript implementation of the same networks
// (@vladmandic/face-api on TensorFlow.js' WebAssembly back end, which runs
// on one thread in Node), on the same decoded pictures in the same run.
//
//   node bench/faces/faces_bench.mjs build/bin/face_probe [--photos 200] [--threads N]
//
// Prints photos per second of each and the ratios: ours on one thread
// against the JavaScript (per core) and ours on N threads (default: every
// core) against the JavaScript. Decoding is left out of both: each analyses
// the same pixels, already reduced to at most 1,280 pixels.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeFixtures } from '../../tests/face-reference/fixtures.mjs';
import { loadReference } from '../../tests/face-reference/reference_faces.mjs';

const args = process.argv.slice(2);
const probe = args[0];
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const photos = option('--photos', 200);
const threads = option('--threads', os.availableParallelism?.() ?? os.cpus().length);
if (!probe) {
  console.error('usage: faces_bench.mjs FACE_PROBE [--photos N] [--threads N]');
  process.exit(2);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'faces-bench-'));
try {
  const pictures = makeFixtures(path.join(work, 'pictures'));
  const rounds = Math.ceil(photos / pictures.length);
  const native = (n) => {
    const out = execFileSync(probe, ['--threads', String(n), '--repeat', String(rounds), work, ...pictures], {
      encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'],
    }).trim().split('\n').map((l) => JSON.parse(l));
    return { lines: out.filter((l) => l.picture), timing: out.find((l) => l.seconds !== undefined) };
  };
  const one = native(1);
  const many = native(threads);

  const reference = await loadReference();
  const inputs = one.lines.filter((l) => !l.error)
    .map((l) => ({ rgb: fs.readFileSync(path.join(work, `${l.index}.rgb`)), width: l.width, height: l.height }));
  await reference.analyze(inputs[0].rgb, inputs[0].width, inputs[0].height);  // warm-up, as ours loads first
  const start = performance.now();
  let count = 0;
  for (let r = 0; r < rounds; r++) {
    for (const i of inputs) {
      await reference.analyze(i.rgb, i.width, i.height);
      count++;
    }
  }
  const jsSeconds = (performance.now() - start) / 1000;

  const rate = (n, s) => n / s;
  const ours1 = rate(one.timing.photos, one.timing.seconds);
  const oursN = rate(many.timing.photos, many.timing.seconds);
  const js = rate(count, jsSeconds);
  console.log(`pictures: ${inputs.length} (${pictures.map((p) => path.basename(p)).join(', ')}), ${rounds} rounds`);
  console.log(`ours, 1 thread:           ${one.timing.photos} photos in ${one.timing.seconds.toFixed(2)} s = ${ours1.toFixed(2)} photos/s`);
  console.log(`ours, ${many.timing.threads} threads:          ${many.timing.photos} photos in ${many.timing.seconds.toFixed(2)} s = ${oursN.toFixed(2)} photos/s`);
  console.log(`face-api (${reference.backend}, 1 thread): ${count} photos in ${jsSeconds.toFixed(2)} s = ${js.toFixed(2)} photos/s`);
  console.log(`ratio per core (ours 1 thread / face-api): ${(ours1 / js).toFixed(2)}x`);
  console.log(`ratio (ours ${many.timing.threads} threads / face-api 1 thread): ${(oursN / js).toFixed(2)}x`);
  console.log(`machine: ${os.cpus().length} cores, load average ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
