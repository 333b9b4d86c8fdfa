// The pictures the native face analysis is checked and timed on, made from
// the photographs of people shipped with scikit-image's sample data
// (python3-skimage): the astronaut portrait, the cameraman, a grid of
// Labeled Faces in the Wild crops, a picture without a face, and variants
// that move a face to the border, make it wider than the short side, or put
// it in a 4000 × 3000 picture.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const sampleDir = '/usr/lib/python3/dist-packages/skimage/data';

// A grid of `count` 25 × 25 grey faces from lfw_subset.npy (float64 0..1),
// each enlarged to `face` pixels (bilinear) in the middle of a grey cell of
// `cell` pixels, as a binary PPM.
function faceGrid(file, count, columns, cell, face) {
  const bytes = fs.readFileSync(path.join(sampleDir, 'lfw_subset.npy'));
  const headerLength = bytes.readUInt16LE(8);
  const data = new Float64Array(bytes.buffer.slice(bytes.byteOffset + 10 + headerLength, bytes.byteOffset + bytes.length));
  const rows = Math.ceil(count / columns);
  const width = columns * cell;
  const height = rows * cell;
  const pixels = Buffer.alloc(width * height * 3, 128);
  for (let f = 0; f < count; f++) {
    const ox = (f % columns) * cell + (cell - face) / 2;
    const oy = Math.floor(f / columns) * cell + (cell - face) / 2;
    for (let y = 0; y < face; y++) {
      for (let x = 0; x < face; x++) {
        const sy = Math.min(24, ((y + 0.5) * 25) / face - 0.5);
        const sx = Math.min(24, ((x + 0.5) * 25) / face - 0.5);
        const y0 = Math.max(0, Math.floor(sy));
        const x0 = Math.max(0, Math.floor(sx));
        const y1 = Math.min(24, y0 + 1);
        const x1 = Math.min(24, x0 + 1);
        const dy = Math.max(0, sy - y0);
        const dx = Math.max(0, sx - x0);
        const at = (yy, xx) => data[f * 625 + yy * 25 + xx];
        const v = (at(y0, x0) * (1 - dx) + at(y0, x1) * dx) * (1 - dy) + (at(y1, x0) * (1 - dx) + at(y1, x1) * dx) * dy;
        const o = ((oy + y) * width + ox + x) * 3;
        pixels.fill(Math.round(Math.min(1, Math.max(0, v)) * 255), o, o + 3);
      }
    }
  }
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), pixels]));
}

function magick(args) {
  execFileSync('convert', args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

// The pictures, made in `dir`; their paths in a stable order.
export function makeFixtures(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const astronaut = path.join(sampleDir, 'astronaut.png');
  const out = (name) => path.join(dir, name);
  magick([astronaut, '-resize', '2600x2600', '-gravity', 'center', '-background', 'gray50', '-extent', '4000x3000', '-quality', '92', out('large.jpg')]);
  magick([astronaut, '-crop', '260x400+215+0', '+repage', out('border.png')]);
  magick([astronaut, '-crop', '360x80+80+85', '+repage', out('wide.png')]);
  faceGrid(out('lfw-grid.ppm'), 12, 4, 200, 100);
  return [
    astronaut,
    path.join(sampleDir, 'camera.png'),
    path.join(sampleDir, 'coffee.png'),
    out('large.jpg'),
    out('border.png'),
    out('wide.png'),
    out('lfw-grid.ppm'),
  ];
}
