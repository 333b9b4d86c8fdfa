// Browser end-to-end tests: starts the core, opens its one-time address in
// headless Chromium (Debian's own browser, never a downloaded one) and walks
// the interface. Three cores, one after another, each with fresh profiles:
//
//   demo     vantor-cli serve --demo on the engine and its in-process
//            emulated account (VANTOR_DEMO_ENGINE=1): flows.mjs
//   sample   vantor-cli serve --demo with the fixed sample list: the flows
//            of flows.mjs marked `core: "sample"`
//   tgemu    a tgemu process with two accounts and vantor-cli serve signed
//            in to it through the page: tgemu_flows.mjs, nothing faked; a
//            flow may open another device of the account with a page of its
//            own (`device(profile, phone)`: a second core and browser)
//
//   npm run e2e                       all flows
//   npm run e2e -- <name filter>      only flows whose name contains it (on
//                                     tgemu with the flows they build on)
//   E2E_CORES=demo,tgemu              only these cores
//   VANTOR_CLI=/path/to/vantor-cli    a different core build
//   TGEMU=/path/to/tgemu              a different emulator build
//   E2E_SHOTS=dir                     where screenshots go (test-results/)
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { flows } from "./flows.mjs";
import { tgemuAccounts, tgemuApi, tgemuCode, tgemuGroups } from "./tgemu_flows.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const buildBin = join(here, "..", "..", "build", "bin");
const cli = resolve(process.env.VANTOR_CLI || join(buildBin, "vantor-cli"));
const tgemu = resolve(process.env.TGEMU || join(dirname(cli), "tgemu"));
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";
const shots = resolve(process.env.E2E_SHOTS || join(here, "..", "test-results"));
const filter = process.argv[2] || "";
const cores = (process.env.E2E_CORES || "demo,sample,tgemu").split(",");

function fail(message) {
  console.error(`e2e: ${message}`);
  process.exit(1);
}

if (!existsSync(cli)) fail(`core not built: ${cli} (run scripts/build)`);
if (!existsSync(browserPath)) fail(`browser not found: ${browserPath}`);
if (cores.includes("tgemu") && !existsSync(tgemu)) fail(`emulator not built: ${tgemu} (run scripts/build)`);
mkdirSync(shots, { recursive: true });

const scratch = mkdtempSync(join(tmpdir(), "vantor-e2e-"));
const children = [];

// Starts a program and resolves with it and its first line of output.
function startProcess(command, args, env = {}) {
  const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, ...env } });
  children.push(child);
  let errors = "";
  child.stderr.on("data", (d) => {
    errors = (errors + d).slice(-20_000);
  });
  return new Promise((resolveLine, reject) => {
    const timer = setTimeout(() => reject(new Error(`no first line from ${command} in 20 s\n${errors}`)), 20_000);
    child.on("exit", (code) => reject(new Error(`${command} exited with ${code}\n${errors}`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolveLine({ child, line: line.trim(), errors: () => errors });
    });
  });
}

function stopProcess(child) {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    const kill = setTimeout(() => child.kill("SIGKILL"), 5000);
    child.once("exit", () => {
      clearTimeout(kill);
      done();
    });
    child.kill("SIGTERM");
  });
}

// Starts `vantor-cli serve` and checks its first line is the one-time address.
async function startServer(globalArgs, serveArgs, env) {
  const started = await startProcess(cli, [...globalArgs, "serve", ...serveArgs, "--port", "0"], env);
  if (!/^http:\/\/127\.0\.0\.1:\d+\/auth\?k=/.test(started.line)) throw new Error(`unexpected first line: ${started.line}`);
  return { child: started.child, url: started.line, origin: new URL(started.line).origin, errors: started.errors };
}

// A core built with sanitizers reports memory and undefined-behaviour faults
// on its error output, often without failing the request that caused them;
// any such report, or a core that died of a signal, fails the run.
const sanitizerReport = /ERROR: (Address|Leak|Thread)Sanitizer|runtime error: |WARNING: ThreadSanitizer/;
async function stopServer(core, server) {
  await stopProcess(server.child);
  const text = server.errors();
  const signal = server.child.signalCode;
  const report = text.match(sanitizerReport);
  if (report || (signal && signal !== "SIGTERM" && signal !== "SIGKILL")) {
    failed++;
    const at = report ? text.slice(Math.max(0, report.index - 200)) : text.slice(-4000);
    console.log(`FAIL [${core}] the core ${report ? "reported a fault" : `died of ${signal}`}:\n${at}`);
  }
}

// One browser profile per core, so nothing a core leaves in the page's
// storage reaches the next one. A loaded machine occasionally loses the
// browser while it starts; one more attempt with a fresh folder covers that.
async function openBrowser() {
  for (let attempt = 1; ; attempt++) {
    let context;
    try {
      context = await chromium.launchPersistentContext(mkdtempSync(join(scratch, "browser-")), {
        executablePath: browserPath,
        headless: true,
        args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
        viewport: { width: 1280, height: 820 },
        locale: "pt-BR",
      });
      const page = context.pages()[0] ?? (await context.newPage());
      page.setDefaultTimeout(10_000);
      const pageErrors = [];
      page.on("pageerror", (e) => pageErrors.push(String(e)));
      return { context, page, pageErrors };
    } catch (e) {
      await context?.close().catch(() => undefined);
      if (attempt >= 2) throw e;
    }
  }
}

let passed = 0;
let failed = 0;

async function runFlows(core, list, browser, context) {
  for (const flow of list) {
    const started = Date.now();
    try {
      await flow.run({ page: browser.page, shots, ...context });
      if (browser.pageErrors.length) throw new Error(`page errors: ${browser.pageErrors.splice(0).join("; ")}`);
      passed++;
      console.log(`ok   [${core}] ${flow.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      browser.pageErrors.splice(0);
      console.log(`FAIL [${core}] ${flow.name}: ${e && e.stack ? e.stack : e}`);
      await browser.page.screenshot({ path: join(shots, `fail-${core}-${flow.name.replace(/\W+/g, "-")}.png`) }).catch(() => undefined);
    }
  }
}

// The demonstration cores: one server, the page signed in by its address.
async function demoCore(core, list, env) {
  if (!list.length) return;
  let server;
  let browser;
  try {
    server = await startServer(["--profile", mkdtempSync(join(scratch, "profile-"))], ["--demo"], env);
    browser = await openBrowser();
    // The address is good once: it sets the cookie and sends us to the app.
    await browser.page.goto(server.url);
    const stopCore = () => stopProcess(server.child);
    await runFlows(core, list, browser, { origin: server.origin, stopCore });
  } catch (e) {
    failed++;
    console.log(`FAIL [${core}] setup: ${e && e.stack ? e.stack : e}`);
  } finally {
    await browser?.context.close().catch(() => undefined);
    if (server) await stopServer(core, server);
  }
}

// The emulated Telegram: one tgemu for every group; each group of flows gets
// its own core with a fresh profile, signed out, and a home folder of its own
// whose Downloads folder the flows read.
async function tgemuCore(groups) {
  if (!groups.some((g) => g.flows.length)) return;
  let emulator;
  let browser;
  try {
    const key = join(scratch, "tgemu-key.pem");
    const accountArgs = [];
    for (const a of Object.values(tgemuAccounts)) {
      accountArgs.push("--account", `${a.phone}:${a.first}${a.last ? `:${a.last}` : ""}`);
      if (a.password) accountArgs.push("--password", `${a.phone}=${a.password}`);
    }
    const started = await startProcess(tgemu, ["--listen", "127.0.0.1:0", "--dcs", "1", "--public-key-out", key, "--code", tgemuCode, ...accountArgs]);
    emulator = started.child;
    const dcs = JSON.parse(started.line).dcs;
    const port = dcs[0].port;
    const global = (profile) => ["--profile", profile, "--server", `127.0.0.1:${port}`, "--server-key", key, "--session-file", ...tgemuApi];
    browser = await openBrowser();
    const devices = new Map();
    for (const group of groups) {
      if (!group.flows.length) continue;
      const home = mkdtempSync(join(scratch, "home-"));
      const env = { HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local", "share"), XDG_CACHE_HOME: join(home, ".cache") };
      let server;
      try {
        server = await startServer(global(join(home, "profile")), [], env);
        await browser.page.goto(server.url);
        const context = {
          origin: server.origin,
          downloads: join(home, "Downloads", "Pelagon"),
          // A folder of the flows' own, for files they make.
          scratch: mkdtempSync(join(scratch, "files-")),
          // Another device of the same account: vantor-cli with a profile of its own.
          cli: (profile, ...args) => runCli([...global(join(scratch, `cli-${profile}`)), ...args], env),
          // The emulator itself, for a Telegram client that is not ours.
          emulator: { dcs, key },
          // Another device with a page: `vantor-cli serve` on that profile
          // (signed in as `phone` first; a signed-in profile stays so) in a browser of
          // its own; the same device is handed back while the group runs.
          device: (profile, phone) => {
            if (!devices.has(profile)) devices.set(profile, openDevice(global(join(scratch, `cli-${profile}`)), phone, env));
            return devices.get(profile);
          },
        };
        await runFlows("tgemu", group.flows, browser, context);
      } catch (e) {
        failed++;
        console.log(`FAIL [tgemu] setup of ${group.name}: ${e && e.stack ? e.stack : e}`);
      } finally {
        for (const opening of devices.values()) await closeDevice(await opening.catch(() => null));
        devices.clear();
        if (server) await stopServer("tgemu", server);
      }
    }
  } catch (e) {
    failed++;
    console.log(`FAIL [tgemu] setup: ${e && e.stack ? e.stack : e}`);
  } finally {
    await browser?.context.close().catch(() => undefined);
    if (emulator) await stopProcess(emulator);
  }
}

// A second device for the tgemu flows: its own profile, core and browser.
// Resolves with {page, origin, pageErrors}; closeDevice ends it (a fault the
// core reported fails the run, as for the main core).
async function openDevice(globalArgs, phone, env) {
  const login = await runCli([...globalArgs, "login", "--phone", phone, "--code", tgemuCode], env);
  if (login.code !== 0) throw new Error(`second device could not sign in: ${login.stderr || login.stdout}`);
  const server = await startServer(globalArgs, [], env);
  const browser = await openBrowser();
  await browser.page.goto(server.url);
  return { ...browser, origin: server.origin, server };
}

async function closeDevice(device) {
  if (!device) return;
  await device.context.close().catch(() => undefined);
  await stopServer("tgemu", device.server);
  if (device.pageErrors.length) {
    failed++;
    console.log(`FAIL [tgemu] page errors on the second device: ${device.pageErrors.join("; ")}`);
  }
}

// Runs vantor-cli to its end; resolves with {code, stdout, stderr}.
function runCli(args, env) {
  return new Promise((done) => {
    const child = spawn(cli, args, { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, ...env } });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), 60_000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      done({ code, stdout, stderr });
    });
  });
}

const pick = (list) => list.filter((f) => f.name.includes(filter));
// Each core's share of the time, so a slow one shows.
async function timed(core, run) {
  if (!cores.includes(core)) return;
  const started = Date.now();
  await run();
  console.log(`     [${core}] ${Math.round((Date.now() - started) / 1000)} s`);
}
try {
  await timed("demo", () => demoCore("demo", pick(flows.filter((f) => f.core !== "sample")), { VANTOR_DEMO_ENGINE: "1" }));
  await timed("sample", () => demoCore("sample", pick(flows.filter((f) => f.core === "sample")), { VANTOR_DEMO_ENGINE: "" }));
  // Each of a group's flows builds on the ones before it: a filter keeps
  // them up to the last one it names.
  const pickGroup = (list) => list.slice(0, list.findLastIndex((f) => f.name.includes(filter)) + 1);
  await timed("tgemu", () => tgemuCore(tgemuGroups.map((g) => ({ ...g, flows: pickGroup(g.flows) }))));
} finally {
  for (const child of children) await stopProcess(child);
  rmSync(scratch, { recursive: true, force: true });
}
console.log(`e2e: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
