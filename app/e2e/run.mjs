// Browser end-to-end tests: starts `vantor-cli serve --demo` with a fresh
// profile, opens its one-time address in headless Chromium (Debian's own
// browser, never a downloaded one) and walks the interface.
//
//   npm run e2e                       all flows
//   npm run e2e -- <name filter>      only flows whose name contains it
//   VANTOR_CLI=/path/to/vantor-cli    a different core build
//   E2E_SHOTS=dir                     where screenshots go (test-results/)
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { flows } from "./flows.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const cli = resolve(process.env.VANTOR_CLI || join(here, "..", "..", "build", "bin", "vantor-cli"));
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";
const shots = resolve(process.env.E2E_SHOTS || join(here, "..", "test-results"));
const filter = process.argv[2] || "";

function fail(message) {
  console.error(`e2e: ${message}`);
  process.exit(1);
}

if (!existsSync(cli)) fail(`core not built: ${cli} (run scripts/build)`);
if (!existsSync(browserPath)) fail(`browser not found: ${browserPath}`);
mkdirSync(shots, { recursive: true });

// Starts the server and resolves with its one-time address (its first line).
function startServer(profile) {
  const child = spawn(cli, ["--profile", profile, "serve", "--demo", "--port", "0"], { stdio: ["ignore", "pipe", "pipe"] });
  let errors = "";
  child.stderr.on("data", (d) => (errors += d));
  return new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address from the server in 20 s\n${errors}`)), 20_000);
    child.on("exit", (code) => reject(new Error(`server exited with ${code}\n${errors}`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolveUrl({ child, url: line.trim() });
    });
  });
}

function stopServer(child) {
  return new Promise((done) => {
    if (child.exitCode !== null) return done();
    const kill = setTimeout(() => child.kill("SIGKILL"), 5000);
    child.once("exit", () => {
      clearTimeout(kill);
      done();
    });
    child.kill("SIGTERM");
  });
}

const selected = flows.filter((f) => f.name.includes(filter));
let failed = 0;
let server;
const profile = mkdtempSync(join(tmpdir(), "vantor-e2e-profile-"));
const browserDirs = [];
const freshBrowserDir = () => {
  const dir = mkdtempSync(join(tmpdir(), "vantor-e2e-browser-"));
  browserDirs.push(dir);
  return dir;
};
let context;
try {
  server = await startServer(profile);
  if (!/^http:\/\/127\.0\.0\.1:\d+\/auth\?k=/.test(server.url)) throw new Error(`unexpected first line: ${server.url}`);
  // A loaded machine occasionally loses the browser while it starts; one
  // more attempt with a fresh profile folder covers that.
  let page;
  for (let attempt = 1; ; attempt++) {
    try {
      context = await chromium.launchPersistentContext(freshBrowserDir(), {
        executablePath: browserPath,
        headless: true,
        args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
        viewport: { width: 1280, height: 820 },
        locale: "pt-BR",
      });
      page = context.pages()[0] ?? (await context.newPage());
      break;
    } catch (e) {
      await context?.close().catch(() => undefined);
      context = undefined;
      if (attempt >= 2) throw e;
    }
  }
  page.setDefaultTimeout(10_000);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  // The address is good once: it sets the cookie and sends us to the app.
  await page.goto(server.url);
  const origin = new URL(server.url).origin;
  for (const flow of selected) {
    const started = Date.now();
    try {
      await flow.run({ page, origin, shots });
      if (pageErrors.length) throw new Error(`page errors: ${pageErrors.splice(0).join("; ")}`);
      console.log(`ok   ${flow.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${flow.name}: ${e && e.stack ? e.stack : e}`);
      await page.screenshot({ path: join(shots, `fail-${flow.name.replace(/\W+/g, "-")}.png`) }).catch(() => undefined);
    }
  }
} catch (e) {
  failed++;
  console.log(`FAIL setup: ${e && e.stack ? e.stack : e}`);
} finally {
  await context?.close().catch(() => undefined);
  if (server) await stopServer(server.child);
  rmSync(profile, { recursive: true, force: true });
  for (const dir of browserDirs) rmSync(dir, { recursive: true, force: true });
}
console.log(`e2e: ${selected.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
