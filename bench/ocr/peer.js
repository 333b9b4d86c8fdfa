// The peer side of bench/ocr/run: tesseract.js (its WebAssembly core with
// SIMD and the LSTM recogniser, the Portuguese data of the npm package
// @tesseract.js-data/por) reading the same pictures as ocr_bench, with the
// same keeping rules. `threads` workers in a tesseract.js scheduler, one
// warm-up read per worker, then every picture `rounds` times.
// Prints one JSON line: {"pictures": n, "seconds": s, "cpu": s, "texts":
// {file: text}} (cpu: the process's CPU time over the same span, every thread).
//
// usage: node peer.js THREADS ROUNDS FILE...
'use strict';
const fs = require('fs');
const path = require('path');
const { createWorker, createScheduler, OEM } = require('tesseract.js');

const LANG = path.join(__dirname, 'node_modules/@tesseract.js-data/por/4.0.0_best_int');
const CORE = path.join(__dirname, 'node_modules/tesseract.js-core');

// The keeping rules of photos/ocr/text_reader.h.
function shape(word) {
  return /[\p{L}\p{N}]{2}/u.test(word);
}
function kept(blocks) {
  const lines = [];
  let count = 0;
  for (const block of blocks || [])
    for (const para of block.paragraphs)
      for (const line of para.lines) {
        const words = line.words.filter((w) => w.confidence >= 70 && shape(w.text));
        if (words.length === 0 || words.length * 2 < line.words.length) continue;
        count += words.length;
        lines.push(words.map((w) => w.text).join(' '));
      }
  if (count < 4) return '';
  return lines.join('\n').slice(0, 2000);
}

async function main() {
  const [threads, rounds, ...files] = process.argv.slice(2);
  const n = Math.max(1, Number(threads));
  const pictures = files.map((f) => fs.readFileSync(f));
  const scheduler = createScheduler();
  const workers = [];
  for (let i = 0; i < n; ++i) {
    const worker = await createWorker('por', OEM.LSTM_ONLY, { langPath: LANG, corePath: CORE, cacheMethod: 'none', gzip: true });
    workers.push(worker);
    scheduler.addWorker(worker);
  }
  await Promise.all(workers.map((w) => w.recognize(pictures[0], {}, { text: true, blocks: true })));
  const jobs = [];
  const texts = {};
  const start = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  for (let r = 0; r < Number(rounds); ++r)
    pictures.forEach((picture, k) => {
      jobs.push(scheduler.addJob('recognize', picture, {}, { text: true, blocks: true }).then((result) => {
        if (r === 0) texts[files[k]] = kept(result.data.blocks);
      }));
    });
  await Promise.all(jobs);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const used = process.cpuUsage(cpuStart);
  const cpu = (used.user + used.system) / 1e6;
  await scheduler.terminate();
  process.stdout.write(JSON.stringify({ pictures: jobs.length, seconds, cpu, texts }) + '\n');
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
