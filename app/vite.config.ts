import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The build is embedded into the core's executables and served from the
// loopback bridge, so asset paths are absolute from the server root and no
// source maps are shipped.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    target: "es2022",
    chunkSizeWarningLimit: 1500,
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
