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
// the same pixels, already reduced to at most 1,280 pixels. The three take
// turns, one pass over the pictures each, so that a machine whose load
// changes during the run weighs on all of them alike.
import { spawn } from 'node:child_process';
import readline from 'node:readline';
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
  // A native analyser serving rounds on request: "1\n" → one pass, timed.
  const serve = (n, dir) => {
    fs.mkdirSync(dir, { recursive: true });
    const child = spawn(probe, ['--threads', String(n), '--serve', dir, ...pictures], { stdio: ['pipe', 'pipe', 'ignore'] });
    const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
    const next = async () => JSON.parse((await lines.next()).value);
    return {
      child,
      async start() {
        const results = [];
        for (let i = 0; i < pictures.length; i++) results.push(await next());
        return results;
      },
      async round() {
        child.stdin.write('1\n');
        return next();
      },
    };
  };
  const one = serve(1, path.join(work, 'one'));
  const many = serve(threads, path.join(work, 'many'));
  const analysed = (await one.start()).filter((l) => !l.error);
  await many.start();

  const reference = await loadReference();
  const inputs = analysed
    .map((l) => ({ rgb: fs.readFileSync(path.join(work, 'one', `${l.index}.rgb`)), width: l.width, height: l.height }));
  await reference.analyze(inputs[0].rgb, inputs[0].width, inputs[0].height);  // warm-up, as ours loads first
  await one.round();
  await many.round();

  const totals = { one: { photos: 0, seconds: 0, threads: 1 }, many: { photos: 0, seconds: 0, threads }, js: { photos: 0, seconds: 0 } };
  for (let r = 0; r < rounds; r++) {
    for (const [key, side] of [['one', one], ['many', many]]) {
      const t = await side.round();
      totals[key].photos += t.photos;
      totals[key].seconds += t.seconds;
      totals[key].threads = t.threads;
    }
    const start = performance.now();
    for (const i of inputs) await reference.analyze(i.rgb, i.width, i.height);
    totals.js.seconds += (performance.now() - start) / 1000;
    totals.js.photos += inputs.length;
  }
  one.child.stdin.end();
  many.child.stdin.end();
  const oneTiming = totals.one;
  const manyTiming = totals.many;
  const count = totals.js.photos;
  const jsSeconds = totals.js.seconds;

  const rate = (n, s) => n / s;
  const ours1 = rate(oneTiming.photos, oneTiming.seconds);
  const oursN = rate(manyTiming.photos, manyTiming.seconds);
  const js = rate(count, jsSeconds);
  console.log(`pictures: ${inputs.length} (${pictures.map((p) => path.basename(p)).join(', ')}), ${rounds} rounds`);
  console.log(`ours, 1 thread:           ${oneTiming.photos} photos in ${oneTiming.seconds.toFixed(2)} s = ${ours1.toFixed(2)} photos/s`);
  console.log(`ours, ${manyTiming.threads} threads:          ${manyTiming.photos} photos in ${manyTiming.seconds.toFixed(2)} s = ${oursN.toFixed(2)} photos/s`);
  console.log(`face-api (${reference.backend}, 1 thread): ${count} photos in ${jsSeconds.toFixed(2)} s = ${js.toFixed(2)} photos/s`);
  console.log(`ratio per core (ours 1 thread / face-api): ${(ours1 / js).toFixed(2)}x`);
  console.log(`ratio (ours ${manyTiming.threads} threads / face-api 1 thread): ${(oursN / js).toFixed(2)}x`);
  console.log(`machine: ${os.cpus().length} cores, load average ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
