// The native face analysis against the published JavaScript implementation
// of the same networks, on the same decoded pixels: every face found by one
// is found by the other (box IoU ≥ 0.9), scores within 0.02 and descriptors
// within Euclidean distance 0.02.
//
//   node check_reference.mjs FACE_PROBE WORKDIR
//
// Without the model package or the sample photographs it skips (exit 77),
// except under CI=true, where it fails.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeFixtures, sampleDir } from './fixtures.mjs';
import { loadReference, packageDir } from './reference_faces.mjs';

const [probe, work] = process.argv.slice(2);
const missing = [
  path.join(packageDir, 'node_modules/@vladmandic/face-api/model'),
  path.join(sampleDir, 'astronaut.png'),
].filter((p) => !fs.existsSync(p));
if (missing.length) {
  console.log(`missing ${missing.join(', ')} (scripts/bootstrap installs them)`);
  process.exit(process.env.CI === 'true' ? 1 : 77);
}

const pictures = makeFixtures(path.join(work, 'pictures'));
const pixels = path.join(work, 'pixels');
fs.mkdirSync(pixels, { recursive: true });
const ours = execFileSync(probe, [pixels, ...pictures], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
  .trim().split('\n').map((line) => JSON.parse(line));
const reference = await loadReference();

function iou(a, b) {
  const ix = Math.max(0, Math.min(a[0] + a[2], b[0] + b[2]) - Math.max(a[0], b[0]));
  const iy = Math.max(0, Math.min(a[1] + a[3], b[1] + b[3]) - Math.max(a[1], b[1]));
  const inter = ix * iy;
  return inter / (a[2] * a[3] + b[2] * b[3] - inter);
}
const distance = (a, b) => Math.sqrt(a.reduce((s, v, i) => s + (v - b[i]) ** 2, 0));

let failures = 0;
let worst = { iou: 1, score: 0, descriptor: 0 };
let faces = 0;
for (const result of ours) {
  const name = path.basename(result.picture);
  if (result.error) {
    console.log(`FAIL ${name}: ours refused it: ${result.error}`);
    failures++;
    continue;
  }
  // A 4000 × 3000 picture is analysed at 1280 × 960.
  if (name === 'large.jpg' && (result.width !== 1280 || result.height !== 960)) {
    console.log(`FAIL ${name}: analysed at ${result.width}x${result.height}, not 1280x960`);
    failures++;
    continue;
  }
  const rgb = fs.readFileSync(path.join(pixels, `${result.index}.rgb`));
  const theirs = await reference.analyze(rgb, result.width, result.height);
  const problems = [];
  const pair = (from, to, label) => from.map((face) => {
    let best = null;
    for (const other of to) if (!best || iou(face.box, other.box) > iou(face.box, best.box)) best = other;
    if (!best || iou(face.box, best.box) < 0.9) problems.push(`a face ${label} only (box ${face.box.map(Math.round)})`);
    return best;
  });
  const matches = pair(result.faces, theirs, 'found by ours');
  pair(theirs, result.faces, 'found by the reference');
  result.faces.forEach((face, i) => {
    const other = matches[i];
    if (!other) return;
    const overlap = iou(face.box, other.box);
    const score = Math.abs(face.score - other.score);
    const d = distance(face.descriptor, other.descriptor);
    worst = { iou: Math.min(worst.iou, overlap), score: Math.max(worst.score, score), descriptor: Math.max(worst.descriptor, d) };
    if (score > 0.02) problems.push(`score ${face.score.toFixed(4)} against ${other.score.toFixed(4)}`);
    if (d > 0.02) problems.push(`descriptor ${d.toFixed(4)} away`);
  });
  faces += result.faces.length;
  console.log(`${problems.length ? 'FAIL' : 'ok  '} ${name} ${result.width}x${result.height}: ${result.faces.length} faces (reference ${theirs.length})${problems.length ? ': ' + problems.join('; ') : ''}`);
  failures += problems.length ? 1 : 0;
}
console.log(`reference back end ${reference.backend}; ${faces} faces on ${ours.length} pictures; lowest IoU ${worst.iou.toFixed(6)}, largest score difference ${worst.score.toExponential(2)}, largest descriptor distance ${worst.descriptor.toExponential(2)}`);
console.log(`${ours.length - failures} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
