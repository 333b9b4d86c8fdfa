// The published JavaScript implementation of the face networks
// (@vladmandic/face-api on the TensorFlow.js WebAssembly back end), run on
// raw RGB pixels: the peer the native analysis is checked and timed against.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const packageDir = path.resolve(here, '../../tools/face-models');
const require = createRequire(path.join(packageDir, 'package.json'));

export async function loadReference({ threads = 1 } = {}) {
  const faceapi = require('@vladmandic/face-api/dist/face-api.node-wasm.js');
  const wasm = require('@tensorflow/tfjs-backend-wasm');
  wasm.setThreadsCount?.(threads);
  const tf = faceapi.tf;
  await tf.setBackend('wasm');
  await tf.ready();
  const models = path.join(packageDir, 'node_modules/@vladmandic/face-api/model');
  await faceapi.nets.ssdMobilenetv1.loadFromDisk(models);
  await faceapi.nets.faceLandmark68Net.loadFromDisk(models);
  await faceapi.nets.faceRecognitionNet.loadFromDisk(models);
  const options = new faceapi.SsdMobilenetv1Options({ minConfidence: 0.5, maxResults: 40 });

  // Faces of width × height RGB pixels, with the same 28-pixel rule as ours.
  async function analyze(rgb, width, height) {
    const input = tf.tensor3d(new Int32Array(rgb), [height, width, 3], 'int32');
    try {
      const found = await faceapi.detectAllFaces(input, options).withFaceLandmarks().withFaceDescriptors();
      return found
        .filter((f) => Math.min(f.detection.box.width, f.detection.box.height) >= 28)
        .map((f) => ({
          box: [f.detection.box.x, f.detection.box.y, f.detection.box.width, f.detection.box.height],
          score: f.detection.score,
          landmarks: f.landmarks.positions.map((p) => [p.x, p.y]),
          descriptor: Array.from(f.descriptor),
        }));
    } finally {
      input.dispose();
    }
  }
  return { analyze, backend: tf.getBackend() };
}
