// Flows against a real core signed in to the Telegram emulator: nothing is
// answered in the page, every change goes to the emulated channel, and where
// it matters another device of the same account (vantor-cli with a profile of
// its own) is asked what the channel holds.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { fileBytes, mutagenTags, songId, transferDone } from "./music_check.mjs";
import { channelAsPeerSeesIt } from "./telegram_peer.mjs";

export const tgemuCode = "24680";
export const tgemuApi = ["--api-id", "12345", "--api-hash", "0123456789abcdef0123456789abcdef"];
export const tgemuAccounts = {
  ana: { phone: "+5565900000001", first: "Ana", last: "Souza" },
  caio: { phone: "+5565900000003", first: "Caio", password: "segredo" },
};

function check(cond, message) {
  if (!cond) throw new Error(message);
}

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const nav = (page, name) => page.locator(".nav").getByRole("button", { name, exact: true });
const row = (page, name) => page.locator(".row:not(.head)").filter({ has: page.locator(".item-name", { hasText: new RegExp(`^${escape(name)}$`) }) });
const toast = (page, text) => page.locator(".toast", { hasText: text });

async function waitHash(page, hash) {
  await page.waitForFunction((h) => location.hash === h, hash);
}

// The names listed in the view, sorted.
async function expectNames(page, want) {
  const wanted = [...want].sort().join("|");
  try {
    await page.waitForFunction(
      (w) => [...document.querySelectorAll(".row:not(.head) .item-name")].map((e) => e.textContent).sort().join("|") === w,
      wanted,
    );
  } catch {
    const shown = await page.locator(".row:not(.head) .item-name").allInnerTexts();
    throw new Error(`listed ${JSON.stringify(shown.sort())}, expected ${JSON.stringify([...want].sort())}`);
  }
}

async function menuOn(page, name, entry) {
  await row(page, name).click({ button: "right" });
  // An entry's name may end with its key hint ("Renomear F2").
  await page.getByRole("menu").getByRole("menuitem", { name: new RegExp(`^${escape(entry)}( \\S+)?$`) }).click();
}

// What another device of the account sees: `ls --json` of a drive path.
async function channelList(cli, ...args) {
  const out = await cli("ana", "ls", "--json", ...args);
  check(out.code === 0, `vantor-cli ls ${args.join(" ")}: ${out.stderr}`);
  return JSON.parse(out.stdout || "[]");
}

// Polls the other device until `test` holds for what it lists: it reads the
// channel afresh on each run, and a change the page already shows may still
// be on its way there.
async function expectChannel(cli, args, test, what) {
  let last;
  for (let i = 0; i < 20; i++) {
    last = await channelList(cli, ...args);
    if (test(last)) return last;
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`${what}: the channel holds ${JSON.stringify(last.map((i) => [i.name, i.starred, i.trashedAt]))}`);
}
const namesOf = (items) => items.map((i) => i.name).sort();

// The top level, nothing selected, as a list (the layout is kept by the core).
async function goHome(page, origin) {
  await page.keyboard.press("Escape");
  await page.goto(`${origin}/#/`);
  await nav(page, "Meu Drive").click();
  await page.keyboard.press("Escape");
  const list = page.getByRole("button", { name: "Lista" });
  if (await list.isVisible()) await list.click();
}

const listTransfers = (page) =>
  page.evaluate(async () => (await fetch("/ipc/transfer_list", { method: "POST", body: "{}", headers: { "content-type": "application/json" } })).json());

// Runs `start` (a click that queues transfers) and waits until the queue
// holds a task it did not hold before and has nothing left to do; then
// checks that none failed.
async function transfersAfter(page, start) {
  const before = (await listTransfers(page)).map((t) => t.id);
  await start();
  let tasks = [];
  for (let i = 0; i < 120; i++) {
    tasks = await listTransfers(page);
    const fresh = tasks.some((t) => !before.includes(t.id));
    if (fresh && tasks.every((t) => t.status === "done" || t.status === "error" || t.status === "canceled")) break;
    await page.waitForTimeout(250);
  }
  const bad = tasks.filter((t) => t.status !== "done");
  check(bad.length === 0, `transfers that did not finish: ${JSON.stringify(bad)}`);
  check(tasks.some((t) => !before.includes(t.id)), "nothing was queued");
}

async function signInForm(page, origin, phoneTyped) {
  await page.goto(`${origin}/#/`);
  await page.getByRole("heading", { name: "Entrar" }).waitFor();
  await page.getByLabel("Número de celular").fill(phoneTyped);
  await page.getByRole("button", { name: "Enviar código" }).click();
  await page.getByRole("heading", { name: "Digite o código" }).waitFor();
}

const bytes = (text) => Buffer.from(text, "utf8");
// The files the drive flows put in the drive, and the bytes they must come back with.
const uploads = {
  "Relatório anual.pdf": { mimeType: "application/pdf", buffer: bytes("%PDF-1.4\n% relatório anual\n%%EOF\n") },
  "Contrato assinado.pdf": { mimeType: "application/pdf", buffer: bytes("%PDF-1.4\n% contrato\n%%EOF\n") },
  "Notas da reunião.md": { mimeType: "text/markdown", buffer: bytes("# Reunião\n\n- orçamento\n- prazos\n") },
};
// More than one upload chunk and one download block: bytes that repeat
// nowhere, so a piece out of place shows.
function noise(length) {
  const out = Buffer.alloc(length);
  let x = 2463534242;
  for (let i = 0; i < length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}
const dropped = {
  "Bossa nova.mp3": { mimeType: "audio/mpeg", buffer: noise(1_300_000) },
  "Orçamento 2025.csv": { mimeType: "text/csv", buffer: bytes("mês;valor\njaneiro;10\n") },
};


// Test videos made here with FFmpeg: a minute of H.264 at 2 Mbit/s with the
// index first (about 15 MB, many stream blocks), a short second one and a
// subtitle beside the first.
function makeVideos(folder) {
  const ffmpeg = (args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args], { stdio: ["ignore", "ignore", "pipe"] });
  const clip = (seconds, rate, out) =>
    ffmpeg([
      "-f", "lavfi", "-i", `testsrc=duration=${seconds}:size=320x240:rate=25`,
      "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`,
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", "1M",
      "-c:a", "aac", "-shortest", "-movflags", "+faststart", join(folder, out),
    ]);
  clip(60, "2M", "Aula 01.mp4");
  clip(3, "200k", "Aula 02.mp4");
  writeFileSync(join(folder, "Aula 01.srt"), "1\r\n00:00:02,000 --> 00:00:04,000\r\nComeço\r\n\r\n2\r\n00:00:31,000 --> 00:00:50,000\r\nLegenda de teste\r\n");
  return ["Aula 01.mp4", "Aula 02.mp4", "Aula 01.srt"].map((n) => join(folder, n));
}

// Songs made here with FFmpeg: a few seconds of MP3 each, tagged as one
// album; the first carries a cover picture.
function makeSongs(folder) {
  const songs = [
    { file: "01 Primeira Canção.mp3", title: "Primeira Canção", track: 1, cover: true },
    { file: "02 Segunda Canção.mp3", title: "Segunda Canção", track: 2 },
    { file: "03 Terceira Canção.mp3", title: "Terceira Canção", track: 3 },
  ];
  for (const s of songs) {
    const inputs = ["-f", "lavfi", "-i", `sine=frequency=${300 + 100 * s.track}:duration=20`];
    const picture = s.cover ? ["-f", "lavfi", "-i", "color=c=0xd0602a:s=96x96:d=1", "-map", "0:a", "-map", "1:v", "-frames:v", "1", "-c:v", "mjpeg", "-metadata:s:v", "comment=Cover (front)"] : [];
    execFileSync("ffmpeg", ["-v", "error", "-y", ...inputs, ...picture, "-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "3",
      "-metadata", `title=${s.title}`, "-metadata", "artist=Trio Serra", "-metadata", "album=Rio Largo", "-metadata", `track=${s.track}`,
      "-metadata", "date=2022", join(folder, s.file)], { stdio: ["ignore", "ignore", "pipe"] });
  }
  return songs.map((s) => join(folder, s.file));
}

// A JPEG whose EXIF segment exiftool wrote (the EXIF reader's own fixture).
const exifFixture = fileURLToPath(new URL("../../formats/testdata/media/exif_ii.jpg", import.meta.url));

const videoTime = (page) => page.evaluate(() => document.querySelector(".video-player video")?.currentTime ?? -1);

const signInFlows = [
  {
    name: "sign-in with a number that has no account",
    async run({ page, origin }) {
      await signInForm(page, origin, "+55 65 90000-0099");
      await page.getByLabel("Código").fill(tgemuCode);
      await page.getByRole("button", { name: "Entrar", exact: true }).click();
      await page.getByRole("alert").filter({ hasText: "Não existe conta do Telegram com este número." }).waitFor();
      await page.getByRole("button", { name: "Usar outro número" }).click();
      await page.getByRole("heading", { name: "Entrar" }).waitFor();
    },
  },
  {
    name: "sign-in with a two-step password",
    async run({ page, origin, shots }) {
      const caio = tgemuAccounts.caio;
      await signInForm(page, origin, "+55 65 90000-0003");
      const enter = page.getByRole("button", { name: "Entrar", exact: true });
      await page.getByLabel("Código").fill(tgemuCode);
      await enter.click();
      await page.getByRole("heading", { name: "Verificação em duas etapas" }).waitFor();
      const password = page.getByLabel(/^Senha/);
      const confirm = page.getByRole("button", { name: "Confirmar" });
      await password.fill("errada");
      await confirm.click();
      await page.getByText("Senha da verificação em duas etapas incorreta.").waitFor();
      await page.screenshot({ path: join(shots, "tgemu-password-wrong.png") });
      await password.fill(caio.password);
      await confirm.click();
      await nav(page, "Meu Drive").waitFor();
      check((await page.locator(".account-btn").innerText()) === "C", "the account button does not show Caio's first letter");
    },
  },
  {
    name: "a photo opens inside the app with the facts of its EXIF",
    async run({ page, origin }) {
      await goHome(page, origin);
      const photo = { name: "Câmera nova.jpg", mimeType: "image/jpeg", buffer: readFileSync(exifFixture) };
      await page.getByRole("button", { name: "Novo" }).first().click();
      const [chooser] = await Promise.all([
        page.waitForEvent("filechooser"),
        page.getByRole("menu").getByRole("menuitem", { name: "Enviar arquivo" }).click(),
      ]);
      await transfersAfter(page, () => chooser.setFiles([photo]));
      const [exif] = await Promise.all([
        page.waitForResponse((r) => r.url().endsWith("/ipc/exif_read")),
        row(page, photo.name).dblclick(),
      ]);
      const facts = await exif.json();
      check(facts.make === "Pelagon Optics" && facts.model === "PX-7" && facts.iso === 200, `EXIF read: ${JSON.stringify(facts)}`);
      check(facts.geo?.[0] === -22.90847 && facts.width === 4000, `EXIF read: ${JSON.stringify(facts)}`);
      await page.getByRole("dialog", { name: photo.name }).locator("img.viewer-image").waitFor();
      await page.keyboard.press("Escape");
    },
  },
  {
    name: "a video streams, seeks, shows its subtitles, resumes and offers the next",
    async run({ page, origin, scratch, shots }) {
      const files = makeVideos(scratch);
      await goHome(page, origin);
      await page.getByRole("button", { name: "Novo" }).first().click();
      const [chooser] = await Promise.all([
        page.waitForEvent("filechooser"),
        page.getByRole("menu").getByRole("menuitem", { name: "Enviar arquivo" }).click(),
      ]);
      await transfersAfter(page, () => chooser.setFiles(files));
      for (const name of ["Aula 01.mp4", "Aula 02.mp4", "Aula 01.srt"]) await row(page, name).waitFor();

      // Every answer of the stream, with the offset it starts at.
      const answers = [];
      const onResponse = (r) => {
        if (!r.url().includes("/__vantor_stream/")) return;
        const range = /bytes (\d+)-(\d+)\/(\d+)/.exec(r.headers()["content-range"] ?? "");
        answers.push({ status: r.status(), start: range ? Number(range[1]) : -1, size: range ? Number(range[3]) : -1 });
      };
      page.on("response", onResponse);
      try {
        await row(page, "Aula 01.mp4").dblclick();
        const viewer = page.getByRole("dialog", { name: "Aula 01.mp4" });
        await viewer.locator(".video-player video").waitFor();
        await page.waitForFunction(() => (document.querySelector(".video-player video")?.currentTime ?? 0) > 0.3, null, { timeout: 30_000 });
        check(answers.some((a) => a.status === 206 && a.start === 0), `the video did not stream: ${JSON.stringify(answers)}`);
        // The subtitle beside it is loaded by itself.
        await viewer.locator(".vp-btn.on", { hasText: "CC" }).waitFor();

        // The middle of the film: "5" jumps to half its length, read from
        // the stream at that offset.
        await page.keyboard.press("5");
        await page.waitForFunction(() => {
          const v = document.querySelector(".video-player video");
          return v && v.currentTime >= 30 && v.readyState >= 3;
        }, null, { timeout: 30_000 });
        const size = answers.find((a) => a.size > 0).size;
        check(answers.some((a) => a.status === 206 && a.start > size * 0.3 && a.start < size * 0.7), `no read near the middle: ${JSON.stringify(answers)}`);
        // The cue of 0:31–0:50 shows at its time, not before.
        const cue = viewer.locator(".vp-cue", { hasText: "Legenda de teste" });
        await cue.waitFor({ timeout: 30_000 });
        const shownAt = await videoTime(page);
        check(shownAt >= 31 && shownAt < 50, `the cue showed at ${shownAt} s`);
        await page.screenshot({ path: join(shots, "tgemu-video-subtitle.png") });

        // Paused here, the place is kept in the core's preferences.
        await page.keyboard.press("k");
        await page.waitForFunction(() => document.querySelector(".video-player video")?.paused === true);
        const where = Math.floor(await videoTime(page));
        check(where >= 31 && where < 50, `paused at ${where} s`);
        let stored = null;
        for (let i = 0; i < 100 && stored !== where; i++) {
          const raw = await page.evaluate(async () => {
            const r = await fetch("/ipc/prefs_get", { method: "POST", body: JSON.stringify({ key: "vantor.video.pos" }), headers: { "content-type": "application/json" } });
            return r.json();
          });
          stored = raw ? (Object.values(JSON.parse(raw))[0] ?? [null])[0] : null;
          if (stored !== where) await page.waitForTimeout(100);
        }
        check(stored === where, `the core keeps ${stored} s for a video paused at ${where} s`);
        const [released] = await Promise.all([page.waitForRequest((r) => r.url().endsWith("/ipc/stream_release")), page.keyboard.press("Escape")]);
        check(released.postData().includes("__vantor_stream"), "closing the player did not release its stream");
        await viewer.waitFor({ state: "detached" });

        // Opened again: it continues from there.
        await row(page, "Aula 01.mp4").dblclick();
        await viewer.getByText(`Continuando de 0:${String(where).padStart(2, "0")}`).waitFor({ timeout: 30_000 });
        check((await videoTime(page)) >= where, "the video did not continue from where it was left");

        // Near the end the next video of the folder is offered.
        await page.keyboard.press("9");
        const next = viewer.locator(".vp-next");
        await next.getByText("A seguir").waitFor({ timeout: 30_000 });
        await next.getByText("Aula 02.mp4").waitFor();
        await next.getByRole("button", { name: "Assistir agora" }).click();
        await page.getByRole("dialog", { name: "Aula 02.mp4" }).locator(".video-player video").waitFor();
        await page.keyboard.press("Escape");
      } finally {
        page.off("response", onResponse);
      }
    },
  },
];

const driveFlows = [
  {
    name: "sign-in with a code: a wrong one first",
    async run({ page, origin, cli }) {
      // The other device signs in on its own, with vantor-cli.
      const other = await cli("ana", "login", "--phone", tgemuAccounts.ana.phone, "--code", tgemuCode);
      check(other.code === 0, `vantor-cli login: ${other.stderr}`);
      await signInForm(page, origin, "+55 (65) 90000-0001");
      check((await page.getByText("+5565900000001").count()) > 0, "the code form does not show the number sent");
      const code = page.getByLabel("Código");
      const enter = page.getByRole("button", { name: "Entrar", exact: true });
      await code.fill("11111");
      await enter.click();
      await page.getByRole("alert").filter({ hasText: "Código incorreto. Confira o código que chegou no Telegram." }).waitFor();
      await code.fill(tgemuCode.slice(0, 2) + " " + tgemuCode.slice(2));
      await enter.click();
      await nav(page, "Meu Drive").waitFor();
      check((await page.locator(".account-btn").innerText()) === "A", "the account button does not show Ana's first letter");
      await goHome(page, origin);
      await page.getByText("Tudo sincronizado").waitFor();
    },
  },
  {
    name: "create folders, rename with a collision",
    async run({ page, origin, cli }) {
      await goHome(page, origin);
      for (const name of ["Projetos", "Arquivo"]) {
        await page.getByRole("button", { name: "Novo" }).first().click();
        await page.getByRole("menu").getByRole("menuitem", { name: "Nova pasta" }).click();
        const dialog = page.getByRole("dialog", { name: "Nova pasta" });
        const input = dialog.getByRole("textbox");
        check((await input.inputValue()) === "Pasta sem título", "the new folder's name does not start as \"Pasta sem título\"");
        await input.fill(name);
        await dialog.getByRole("button", { name: "Criar" }).click();
        await row(page, name).waitFor();
      }
      // A sibling's name, in other case and accents, is refused with the reason.
      await menuOn(page, "Projetos", "Renomear");
      const dialog = page.getByRole("dialog", { name: "Renomear" });
      const input = dialog.getByRole("textbox");
      await input.fill("ÁRQUIVO");
      await dialog.getByRole("button", { name: "OK" }).click();
      await dialog.getByText("Já existe um item com esse nome nesta pasta.").waitFor();
      await input.fill("Projetos 2026");
      await dialog.getByRole("button", { name: "OK" }).click();
      await row(page, "Projetos 2026").waitFor();
      check(!(await row(page, "Projetos").count()), "the old name is still listed");
      await expectChannel(cli, ["/"], (items) => namesOf(items).join("|") === "Arquivo|Projetos 2026", "folders on the other device");
    },
  },
  {
    name: "upload by the file and folder pickers and by dropping files",
    async run({ page, origin, cli, scratch }) {
      await goHome(page, origin);
      await page.getByRole("button", { name: "Novo" }).first().click();
      const [chooser] = await Promise.all([
        page.waitForEvent("filechooser"),
        page.getByRole("menu").getByRole("menuitem", { name: "Enviar arquivo" }).click(),
      ]);
      check(chooser.isMultiple(), "the file picker takes one file only");
      await chooser.setFiles(Object.entries(uploads).map(([name, f]) => ({ name, ...f })));
      for (const name of Object.keys(uploads)) await row(page, name).waitFor({ timeout: 30_000 });
      // Files dragged in from the system: a drop on the listing.
      const list = page.locator(".row:not(.head)").first();
      const transfer = await page.evaluateHandle((files) => {
        const dt = new DataTransfer();
        for (const f of files) {
          const bytes = Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0));
          dt.items.add(new File([bytes], f.name, { type: f.mimeType }));
        }
        return dt;
      }, Object.entries(dropped).map(([name, f]) => ({ name, mimeType: f.mimeType, base64: f.buffer.toString("base64") })));
      await list.dispatchEvent("dragenter", { dataTransfer: transfer });
      await list.dispatchEvent("dragover", { dataTransfer: transfer });
      await page.getByText(/^Solte para enviar para\s*Meu Drive$/).waitFor();
      await transfersAfter(page, () => list.dispatchEvent("drop", { dataTransfer: transfer }));
      for (const name of Object.keys(dropped)) await row(page, name).waitFor();
      // A folder from the folder picker keeps its inner paths.
      const folder = join(scratch, "Viagem");
      mkdirSync(join(folder, "Fotos"), { recursive: true });
      writeFileSync(join(folder, "Roteiro.txt"), "Lisboa, Porto\n");
      writeFileSync(join(folder, "Fotos", "Praia.txt"), "areia\n");
      await page.getByRole("button", { name: "Novo" }).first().click();
      const [folderChooser] = await Promise.all([
        page.waitForEvent("filechooser"),
        page.getByRole("menu").getByRole("menuitem", { name: "Enviar pasta" }).click(),
      ]);
      await transfersAfter(page, () => folderChooser.setFiles(folder));
      await row(page, "Viagem").waitFor();
      await expectChannel(cli, ["/Viagem"], (l) => namesOf(l).join("|") === "Fotos|Roteiro.txt", "the uploaded folder");
      await expectChannel(cli, ["/Viagem/Fotos"], (l) => namesOf(l).join("|") === "Praia.txt", "the uploaded folder's subfolder");
      const all = { ...uploads, ...dropped };
      const items = await expectChannel(cli, ["/"], (list) => Object.keys(all).every((n) => list.some((i) => i.name === n)), "uploads on the other device");
      for (const [name, f] of Object.entries(all)) {
        const item = items.find((i) => i.name === name);
        check(item.size === f.buffer.length, `${name}: size ${item.size}, sent ${f.buffer.length}`);
      }
    },
  },
  {
    name: "move with undo, copy and duplicate",
    async run({ page, origin, cli }) {
      await goHome(page, origin);
      await menuOn(page, "Notas da reunião.md", "Mover para…");
      const move = page.getByRole("dialog", { name: "Mover \"Notas da reunião.md\"" });
      await move.locator(".picker-row", { hasText: "Projetos 2026" }).click();
      await move.getByRole("button", { name: "Mover", exact: true }).click();
      await toast(page, "“Notas da reunião.md” foi movido para “Projetos 2026”").waitFor();
      await row(page, "Notas da reunião.md").waitFor({ state: "detached" });
      await expectChannel(cli, ["/Projetos 2026"], (l) => namesOf(l).join("|") === "Notas da reunião.md", "moved on the other device");
      await toast(page, "foi movido para").getByRole("button", { name: "Desfazer" }).click();
      await toast(page, "Movimento desfeito").waitFor();
      await row(page, "Notas da reunião.md").waitFor();
      await expectChannel(cli, ["/Projetos 2026"], (l) => l.length === 0, "the move undone on the other device");

      await menuOn(page, "Contrato assinado.pdf", "Copiar para…");
      const copy = page.getByRole("dialog", { name: "Copiar \"Contrato assinado.pdf\"" });
      await copy.locator(".picker-row", { hasText: "Arquivo" }).click();
      await copy.getByRole("button", { name: "Copiar aqui" }).click();
      await toast(page, "Cópia criada em \"Arquivo\"").waitFor();
      const copied = await expectChannel(cli, ["/Arquivo"], (l) => namesOf(l).join("|") === "Contrato assinado.pdf", "the copy on the other device");
      check(copied[0].size === uploads["Contrato assinado.pdf"].buffer.length, "the copy has another size");

      // Moving onto a taken name numbers it; undo brings back the old name too.
      await menuOn(page, "Contrato assinado.pdf", "Mover para…");
      const again = page.getByRole("dialog", { name: "Mover \"Contrato assinado.pdf\"" });
      await again.locator(".picker-row", { hasText: "Arquivo" }).click();
      await again.getByRole("button", { name: "Mover", exact: true }).click();
      await toast(page, "“Contrato assinado.pdf” foi movido para “Arquivo”").waitFor();
      await expectChannel(cli, ["/Arquivo"], (l) => namesOf(l).join("|") === "Contrato assinado (1).pdf|Contrato assinado.pdf", "the numbered move");
      await toast(page, "foi movido para").getByRole("button", { name: "Desfazer" }).click();
      await toast(page, "Movimento desfeito").waitFor();
      await row(page, "Contrato assinado.pdf").waitFor();
      await expectChannel(cli, ["/Arquivo"], (l) => namesOf(l).join("|") === "Contrato assinado.pdf", "the numbered move undone");
      await expectChannel(cli, ["/"], (l) => l.some((i) => i.name === "Contrato assinado.pdf" && i.parentId === "root"), "the old name back");

      // A folder is copied with what it holds.
      await menuOn(page, "Arquivo", "Copiar para…");
      const copyFolder = page.getByRole("dialog", { name: "Copiar \"Arquivo\"" });
      await copyFolder.locator(".picker-row", { hasText: "Projetos 2026" }).click();
      await copyFolder.getByRole("button", { name: "Copiar aqui" }).click();
      await toast(page, "Cópia criada em \"Projetos 2026\"").waitFor();
      await expectChannel(cli, ["/Projetos 2026/Arquivo"], (l) => namesOf(l).join("|") === "Contrato assinado.pdf", "the folder's copy");

      // Duplicating twice numbers the second copy.
      for (const name of ["Relatório anual - cópia.pdf", "Relatório anual - cópia (1).pdf"]) {
        await menuOn(page, "Relatório anual.pdf", "Duplicar");
        await toast(page, "Cópia criada").waitFor();
        await row(page, name).waitFor();
      }
      await expectChannel(cli, ["/"], (l) => l.some((i) => i.name === "Relatório anual - cópia (1).pdf"), "duplicates on the other device");
    },
  },
  {
    name: "star, trash with undo, restore, delete for ever, empty trash",
    async run({ page, origin, cli }) {
      await goHome(page, origin);
      await menuOn(page, "Contrato assinado.pdf", "Adicionar estrela");
      await toast(page, "Estrela adicionada").waitFor();
      await nav(page, "Com estrela").click();
      await expectNames(page, ["Contrato assinado.pdf"]);
      await expectChannel(cli, ["/"], (l) => l.some((i) => i.name === "Contrato assinado.pdf" && i.starred), "the star on the other device");

      await goHome(page, origin);
      const copy = "Relatório anual - cópia.pdf";
      await menuOn(page, copy, "Mover para a lixeira");
      await toast(page, `"${copy}" foi para a lixeira`).getByRole("button", { name: "Desfazer" }).click();
      await row(page, copy).waitFor();
      await expectChannel(cli, ["--trash"], (l) => l.length === 0, "the trash undone on the other device");
      // Trashed for real this time, with a second copy and a folder.
      await row(page, copy).click();
      await row(page, "Relatório anual - cópia (1).pdf").click({ modifiers: ["Control"] });
      await row(page, "Arquivo").click({ modifiers: ["Control"] });
      await page.keyboard.press("Delete");
      await toast(page, "3 itens foram para a lixeira").waitFor();
      await expectChannel(cli, ["--trash"], (l) => l.length === 3, "the trash on the other device");

      await nav(page, "Lixeira").click();
      await waitHash(page, "#/lixeira");
      await expectNames(page, ["Arquivo", copy, "Relatório anual - cópia (1).pdf"]);
      await menuOn(page, "Arquivo", "Restaurar");
      await toast(page, "\"Arquivo\" foi restaurado").waitFor();
      await menuOn(page, copy, "Excluir permanentemente");
      const dialog = page.getByRole("dialog", { name: "Excluir permanentemente?" });
      await dialog.getByText(`"${copy}" será excluído do Telegram para sempre. Não dá para desfazer.`).waitFor();
      await dialog.getByRole("button", { name: "Excluir para sempre" }).click();
      await toast(page, "Excluído permanentemente").waitFor();
      await expectNames(page, ["Relatório anual - cópia (1).pdf"]);
      await page.getByRole("button", { name: "Esvaziar lixeira" }).click();
      await page.getByRole("dialog", { name: "Esvaziar lixeira?" }).getByRole("button", { name: "Esvaziar lixeira" }).click();
      await toast(page, "Lixeira esvaziada").waitFor();
      await page.locator(".row:not(.head)").first().waitFor({ state: "detached" });
      await expectChannel(cli, ["--trash"], (l) => l.length === 0, "the emptied trash on the other device");
      const top = await expectChannel(cli, ["/"], (l) => l.some((i) => i.name === "Arquivo"), "the restored folder on the other device");
      check(!top.some((i) => i.name.startsWith("Relatório anual - cópia")), "a deleted copy is still in the channel");
      // The restored folder kept its content.
      await expectChannel(cli, ["/Arquivo"], (l) => namesOf(l).join("|") === "Contrato assinado.pdf", "the restored folder's content");
    },
  },
  {
    name: "download a file and a ZIP",
    async run({ page, origin, downloads, shots }) {
      await goHome(page, origin);
      await menuOn(page, "Notas da reunião.md", "Baixar");
      const saved = join(downloads, "Notas da reunião.md");
      for (let i = 0; i < 80 && !existsSync(saved); i++) await page.waitForTimeout(250);
      check(existsSync(saved), `nothing saved as ${saved} (found ${existsSync(downloads) ? readdirSync(downloads) : "no folder"})`);
      check(readFileSync(saved).equals(uploads["Notas da reunião.md"].buffer), "the downloaded file has other bytes");
      // The toast names the saved file and reveals that very file. The host's
      // answer is stood in for: the real one would start the file manager.
      // The toast names the real folder (its last two folders, with this
      // system's separator).
      const shownFolder = downloads.split(sep).filter(Boolean).slice(-2).join(sep);
      const savedToast = toast(page, `"Notas da reunião.md" salvo em ${shownFolder}`);
      await savedToast.waitFor();
      const refusal = { error: { text: "Disponível apenas no programa para computador.", args: [] } };
      await page.route("**/ipc/reveal_path", (route) => route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify(refusal) }));
      try {
        const [revealed] = await Promise.all([
          page.waitForRequest((r) => r.url().endsWith("/ipc/reveal_path")),
          savedToast.getByRole("button", { name: "Mostrar na pasta" }).click(),
        ]);
        const asked = JSON.parse(revealed.postData() ?? "{}").path;
        check(asked === saved, `revealed ${asked} instead of ${saved}`);
        await toast(page, "Disponível apenas no programa para computador.").waitFor();
      } finally {
        await page.unroute("**/ipc/reveal_path");
      }
      // One of several blocks, through the page too.
      await transfersAfter(page, () => menuOn(page, "Bossa nova.mp3", "Baixar"));
      check(readFileSync(join(downloads, "Bossa nova.mp3")).equals(dropped["Bossa nova.mp3"].buffer), "the downloaded song has other bytes");

      // A folder and a file: one archive, the folder's files under its name.
      await row(page, "Arquivo").click();
      await row(page, "Bossa nova.mp3").click({ modifiers: ["Control"] });
      await transfersAfter(page, () => page.getByRole("toolbar").getByRole("button", { name: "Baixar como .zip" }).click());
      let zip;
      for (let i = 0; i < 80 && !zip; i++) {
        zip = readdirSync(downloads).find((n) => /^Pelagon \d{4}-\d\d-\d\d\.zip$/.test(n));
        if (!zip) await page.waitForTimeout(250);
      }
      check(zip, `no archive saved (found ${readdirSync(downloads)})`);
      await toast(page, `"${zip}" salvo em ${shownFolder}`).waitFor();
      const listing = execFileSync("python3", ["-c", ZIP_CHECK, join(downloads, zip)], { encoding: "utf8" });
      const entries = JSON.parse(listing);
      check(
        JSON.stringify(entries) ===
          JSON.stringify([
            ["Arquivo/Contrato assinado.pdf", sha256(uploads["Contrato assinado.pdf"].buffer)],
            ["Bossa nova.mp3", sha256(dropped["Bossa nova.mp3"].buffer)],
          ]),
        `archive entries ${listing.slice(0, 300)}`,
      );
      // The transfer panel names both downloads as done.
      const panel = page.getByRole("region", { name: "Transferências" });
      for (const name of [zip, "Notas da reunião.md"]) {
        await panel.getByRole("listitem").filter({ hasText: name }).filter({ hasText: "Baixado" }).first().waitFor();
      }
      await page.screenshot({ path: join(shots, "tgemu-downloaded.png") });
      await page.keyboard.press("Escape");

      // A folder with nothing to put in an archive says so and saves nothing.
      const before = readdirSync(downloads).sort().join("|");
      await page.getByRole("button", { name: "Novo" }).first().click();
      await page.getByRole("menu").getByRole("menuitem", { name: "Nova pasta" }).click();
      const dialog = page.getByRole("dialog", { name: "Nova pasta" });
      await dialog.getByRole("textbox").fill("Vazia");
      await dialog.getByRole("button", { name: "Criar" }).click();
      const queued = (await listTransfers(page)).length;
      await menuOn(page, "Vazia", "Baixar como .zip");
      await toast(page, "Não há arquivos para baixar.").waitFor();
      check((await listTransfers(page)).length === queued, "an empty folder's archive was queued");
      check(readdirSync(downloads).sort().join("|") === before, `an empty folder saved ${readdirSync(downloads)}`);
    },
  },
  {
    name: "search: phrases, exclusions and extensions on the account's files",
    async run({ page, origin }) {
      await goHome(page, origin);
      const box = page.getByPlaceholder("Pesquisar no Drive");
      const search = async (text, want) => {
        await box.fill(text);
        await box.press("Enter");
        await page.locator("h1.view-title", { hasText: `Resultados para “${text}”` }).waitFor();
        if (want.length) await expectNames(page, want);
        else await page.getByText("Nenhum resultado").or(page.getByText(`Nada encontrado para "${text}".`)).first().waitFor();
      };
      await search("relatorio", ["Relatório anual.pdf"]);
      await search("\"relatorio anual\"", ["Relatório anual.pdf"]);
      await search("\"anual relatorio\"", []);
      await search(".pdf", ["Relatório anual.pdf", "Contrato assinado.pdf", "Contrato assinado.pdf", "Contrato assinado.pdf"]);
      await search("ext:md", ["Notas da reunião.md"]);
      await search(".pdf -contrato", ["Relatório anual.pdf"]);
      await search("orcamento -notas", ["Orçamento 2025.csv"]);
      await search("\"bossa nov", ["Bossa nova.mp3"]);
      await page.getByRole("button", { name: "Limpar pesquisa" }).click();
      await waitHash(page, "#/");
    },
  },
  {
    name: "a change made on another device appears without reloading",
    async run({ page, origin, cli }) {
      await goHome(page, origin);
      await row(page, "Projetos 2026").waitFor();
      const made = await cli("ana", "mkdir", "/Do outro aparelho");
      check(made.code === 0, `vantor-cli mkdir: ${made.stderr}`);
      await row(page, "Do outro aparelho").waitFor({ timeout: 30_000 });
      const gone = await cli("ana", "rm", "/Do outro aparelho");
      check(gone.code === 0, `vantor-cli rm: ${gone.stderr}`);
      await row(page, "Do outro aparelho").waitFor({ state: "detached", timeout: 30_000 });
      const purged = await cli("ana", "purge", "/Do outro aparelho");
      check(purged.code === 0, `vantor-cli purge: ${purged.stderr}`);
      await nav(page, "Lixeira").click();
      await page.getByText("A lixeira está vazia").waitFor({ timeout: 30_000 });
    },
  },
  {
    name: "two pages on two devices of the account follow each other's renames",
    async run({ page, origin, device }) {
      const other = await device("ana-page", tgemuAccounts.ana.phone);
      const rename = async (p, from, to) => {
        await menuOn(p, from, "Renomear");
        const dialog = p.getByRole("dialog", { name: "Renomear" });
        await dialog.getByRole("textbox").fill(to);
        await dialog.getByRole("button", { name: "OK" }).click();
        await dialog.waitFor({ state: "detached" });
      };
      await goHome(other.page, other.origin);
      await row(other.page, "Projetos 2026").waitFor({ timeout: 30_000 });
      await rename(other.page, "Projetos 2026", "Projetos de 2026");
      await goHome(page, origin);
      await row(page, "Projetos de 2026").waitFor({ timeout: 30_000 });
      await rename(page, "Projetos de 2026", "Projetos 2026");
      await row(other.page, "Projetos 2026").waitFor({ timeout: 30_000 });
    },
  },
  {
    name: "narrow layout over the account's drive",
    async run({ page, origin }) {
      await page.setViewportSize({ width: 390, height: 800 });
      try {
        await page.goto(`${origin}/#/`);
        await page.locator(".bottom-nav").waitFor();
        await page.getByText(/^(Bom dia|Boa tarde|Boa noite), Ana$/).waitFor();
        await page.getByText("Tudo guardado").waitFor();
        await page.locator(".recent-card", { hasText: "Orçamento 2025.csv" }).waitFor();
        await page.getByRole("button", { name: "Menu" }).first().click();
        await nav(page, "Lixeira").click();
        await waitHash(page, "#/lixeira");
        await page.getByText("A lixeira está vazia").waitFor();
      } finally {
        await page.setViewportSize({ width: 1280, height: 820 });
      }
    },
  },
  {
    name: "English and Spanish over the account's drive",
    async run({ page, origin }) {
      const choose = async (code) => {
        await page.goto(`${origin}/#/configuracoes`);
        await page.locator("#set-lang").waitFor();
        await Promise.all([page.waitForEvent("load"), page.locator("#set-lang").selectOption(code)]);
      };
      try {
        await choose("en");
        await nav(page, "My Drive").click();
        await row(page, "Projetos 2026").waitFor();
        await page.getByPlaceholder("Search in Drive").waitFor();
        check((await page.getAttribute("html", "lang")) === "en-US", "page language is not en-US");
        await menuOn(page, "Projetos 2026", "Rename");
        const dialog = page.getByRole("dialog", { name: "Rename" });
        await dialog.getByRole("textbox").fill("Arquivo");
        await dialog.getByRole("button", { name: "OK" }).click();
        await dialog.getByText("An item with this name already exists in this folder.").waitFor();
        await page.keyboard.press("Escape");
        await choose("es");
        await nav(page, "Mi unidad").click();
        await row(page, "Projetos 2026").waitFor();
        await nav(page, "Papelera").waitFor();
        check((await page.getAttribute("html", "lang")) === "es-ES", "page language is not es-ES");
      } finally {
        await choose("pt");
        await nav(page, "Meu Drive").waitFor();
      }
    },
  },
  {
    name: "photos: a chosen folder's timeline with places, a trip kept as an album, both on the other device",
    async run({ page, origin, scratch, cli, device }) {
      // Six days at home in Cuiabá, then one day in Rio de Janeiro: five
      // photos 1,300 km from home make a trip.
      const folder = join(scratch, "Câmera");
      mkdirSync(folder, { recursive: true });
      const shots = [];
      for (let d = 1; d <= 6; d++) shots.push([`Casa ${d}.jpg`, `2025:03:0${d} 10:00:00`, -15.5989, -56.0949]);
      for (let h = 1; h <= 5; h++) shots.push([`Rio ${h}.jpg`, `2025:07:12 1${h}:00:00`, -22.9068, -43.1729]);
      for (const [name, when, lat, lon] of shots) {
        const file = join(folder, name);
        execFileSync("convert", ["-size", "96x64", "plasma:", file]);
        execFileSync("exiftool", ["-q", "-overwrite_original", `-DateTimeOriginal=${when}`,
          `-GPSLatitude=${Math.abs(lat)}`, `-GPSLatitudeRef=${lat < 0 ? "S" : "N"}`,
          `-GPSLongitude=${Math.abs(lon)}`, `-GPSLongitudeRef=${lon < 0 ? "W" : "E"}`, file]);
      }
      await goHome(page, origin);
      await page.getByRole("button", { name: "Novo" }).first().click();
      const [chooser] = await Promise.all([
        page.waitForEvent("filechooser"),
        page.getByRole("menu").getByRole("menuitem", { name: "Enviar pasta" }).click(),
      ]);
      await transfersAfter(page, () => chooser.setFiles(folder));
      await row(page, "Câmera").waitFor();

      // Nothing feeds Photos yet: the empty timeline offers the folder chooser.
      await page.goto(`${origin}/#/fotos/`);
      await page.getByRole("heading", { name: "Ainda não há fotos indexadas" }).waitFor();
      await page.getByRole("button", { name: "Escolher pastas" }).click();
      await page.getByRole("dialog", { name: "Pastas nas Fotos" }).getByRole("button", { name: "Adicionar pasta" }).click();
      const picker = page.getByRole("dialog", { name: "Escolher pasta para as Fotos" });
      await picker.locator(".picker-row", { hasText: "Câmera" }).click();
      await picker.getByRole("button", { name: "Escolher esta pasta" }).click();
      const sources = page.getByRole("dialog", { name: "Pastas nas Fotos" });
      await sources.getByText("em Meu Drive", { exact: true }).waitFor();
      await sources.getByRole("button", { name: "Pronto" }).click();

      const tiles = page.locator(".photo-tile");
      await tiles.nth(shots.length - 1).waitFor();
      check((await tiles.count()) === shots.length, `the timeline shows ${await tiles.count()} photos`);
      await page.locator(".day-header", { hasText: "· Rio de Janeiro" }).waitFor();
      await page.locator(".day-header", { hasText: "· Cuiabá" }).first().waitFor();

      await page.locator(".photos-nav").getByRole("button", { name: "Álbuns" }).click();
      await page.locator(".photo-card", { hasText: "Viagem a Rio de Janeiro" }).click();
      await page.waitForFunction(() => location.hash.startsWith("#/fotos/viagem/"));
      await page.getByRole("button", { name: "Salvar como álbum" }).click();
      await toast(page, "Álbum “Viagem a Rio de Janeiro” criado").waitFor();

      // Places work with no tile server reachable.
      await page.locator(".photos-nav").getByRole("button", { name: "Lugares" }).click();
      await page.getByRole("button", { name: "Cidades" }).click();
      await page.locator(".city-list .photo-card", { hasText: "Rio de Janeiro" }).waitFor();
      await page.getByRole("button", { name: "Mapa" }).click();
      await page.locator(".map-marker").first().waitFor();

      // A photo stored before dates were recorded (sent under a name that
      // is not a picture's, then renamed, so nothing read its EXIF): the
      // backfill reads its head and dates and places it, for every device.
      const old = join(scratch, "Antiga.jpg");
      execFileSync("convert", ["-size", "96x64", "plasma:", old]);
      execFileSync("exiftool", ["-q", "-overwrite_original", "-DateTimeOriginal=2019:05:20 09:00:00",
        "-GPSLatitude=12.9777", "-GPSLatitudeRef=S", "-GPSLongitude=38.5016", "-GPSLongitudeRef=W", old]);
      writeFileSync(join(scratch, "Antiga.dat"), readFileSync(old));
      const put = await cli("ana", "put", join(scratch, "Antiga.dat"), "/Câmera");
      check(put.code === 0, `vantor-cli put: ${put.stderr}`);
      const renamed = await cli("ana", "rename", "/Câmera/Antiga.dat", "Antiga.jpg");
      check(renamed.code === 0, `vantor-cli rename: ${renamed.stderr}`);
      await page.locator(".photos-nav").getByRole("button", { name: "Fotos", exact: true }).click();
      await page.locator(".month-header", { hasText: "Maio de 2019" }).waitFor({ timeout: 60_000 });
      await page.locator(".day-header", { hasText: "· Salvador" }).waitFor();

      // Explore shows the places and the trip.
      await page.locator(".photos-nav").getByRole("button", { name: "Explorar" }).click();
      await page.getByRole("region", { name: "Lugares" }).locator(".photo-card", { hasText: "Rio de Janeiro" }).waitFor();
      await page.getByRole("region", { name: "Viagens" }).locator(".photo-card", { hasText: "Viagem a Rio de Janeiro" }).waitFor();

      // Sent from Photos: pictures only, into "Fotos enviadas", which then
      // feeds Photos too.
      const [picked] = await Promise.all([page.waitForEvent("filechooser"), page.getByRole("button", { name: "Enviar fotos" }).click()]);
      await picked.setFiles([
        { name: "Do celular.jpg", mimeType: "image/jpeg", buffer: readFileSync(join(folder, "Rio 1.jpg")) },
        { name: "Lembrete.txt", mimeType: "text/plain", buffer: bytes("não é foto\n") },
      ]);
      await toast(page, "Enviando 1 item para “Fotos enviadas”").waitFor();
      await page.locator(".photos-nav").getByRole("button", { name: "Configurações das Fotos" }).click();
      await page.getByText("Câmera · Fotos enviadas", { exact: true }).waitFor({ timeout: 30_000 });
      await page.locator(".photos-nav").getByRole("button", { name: "Fotos", exact: true }).click();
      await page.locator(".photo-tile[title='Do celular.jpg']").waitFor({ timeout: 30_000 });

      // The Drive search names the place and opens its photos in Photos.
      await goHome(page, origin);
      const box = page.getByPlaceholder("Pesquisar no Drive");
      await box.fill("rio de janeiro");
      await box.press("Enter");
      await page.getByRole("button", { name: /^Fotos em Rio de Janeiro, RJ/ }).click();
      await page.waitForFunction(() => location.hash.startsWith("#/fotos/lugar"));
      await page.locator(".photo-tile").nth(5).waitFor();

      // The other device: the same chosen folders, dates, places and album.
      const other = await device("ana-page", tgemuAccounts.ana.phone);
      await other.page.goto(`${other.origin}/#/fotos/`);
      await other.page.locator(".photo-tile").nth(shots.length + 1).waitFor({ timeout: 60_000 });
      await other.page.locator(".day-header", { hasText: "· Rio de Janeiro" }).waitFor();
      await other.page.locator(".month-header", { hasText: "Maio de 2019" }).waitFor({ timeout: 60_000 });
      await other.page.locator(".day-header", { hasText: "· Salvador" }).waitFor();
      await other.page.locator(".photos-nav").getByRole("button", { name: "Álbuns" }).click();
      const album = other.page.locator(".photo-card:not(:has(.badge))", { hasText: "Viagem a Rio de Janeiro" });
      await album.waitFor({ timeout: 60_000 });
      await album.getByText("5 itens").waitFor();
    },
  },
  {
    name: "a vault made here opens on the other device with its password; in the channel it is ciphertext",
    async run({ page, origin, scratch, device, emulator, cli }) {
      const password = "cofre de dois aparelhos";
      const secret = "Senha do banco: 4217 (segredo de família)\n";
      const text = "Senhas do banco.txt";
      const video = "Viagem secreta.mp4";
      execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=30:size=320x240:rate=25", "-c:v", "libx264", "-preset", "ultrafast",
        "-pix_fmt", "yuv420p", "-b:v", "2M", "-minrate", "2M", "-maxrate", "2M", "-bufsize", "1M", "-movflags", "+faststart", join(scratch, video)]);
      writeFileSync(join(scratch, text), secret);
      const clip = readFileSync(join(scratch, video));

      await goHome(page, origin);
      await page.getByRole("button", { name: "Novo" }).first().click();
      const [chooser] = await Promise.all([
        page.waitForEvent("filechooser"),
        page.getByRole("menu").getByRole("menuitem", { name: "Enviar arquivo" }).click(),
      ]);
      await transfersAfter(page, () => chooser.setFiles([join(scratch, text), join(scratch, video)]));

      // The vault is made on this device...
      const slow = { timeout: 60_000 };
      await page.goto(`${origin}/#/cofre`);
      await page.getByLabel("Senha do cofre (mín. 8 caracteres)").fill(password);
      await page.getByLabel("Repita a senha").fill(password);
      await page.getByRole("checkbox").check();
      await page.getByRole("button", { name: "Criar cofre" }).click();
      await page.getByText("Cofre aberto.", { exact: false }).waitFor(slow);
      // ...and both files moved in (the vault locks when the user leaves it,
      // so each move asks for the password).
      for (const name of [text, video]) {
        await goHome(page, origin);
        await menuOn(page, name, "Mover para o cofre");
        const unlock = page.getByRole("dialog", { name: "Senha do cofre" });
        await unlock.getByLabel("Senha do cofre").fill(password);
        await unlock.getByRole("button", { name: "Abrir cofre" }).click();
        await toast(page, "Pronto: os itens agora estão protegidos no cofre").waitFor(slow);
        await row(page, name).waitFor({ state: "detached" });
      }

      // A Telegram client that is not ours sees only ciphertext: no clear
      // name in any caption or file name, the vault's names, and the vault
      // layout for the contents; neither the text nor the clip is anywhere.
      const messages = await channelAsPeerSeesIt(emulator, tgemuAccounts.ana.phone, tgemuCode);
      const shown = messages.map((m) => `${m.text}\n${m.fileName ?? ""}`).join("\n");
      for (const name of [text, video, "Senhas do banco", "Viagem secreta"]) check(!shown.includes(name), `the channel shows the clear name ${name}`);
      const sealed = messages.filter((m) => m.bytes && m.bytes.subarray(0, 4).toString("latin1") === "VTV1");
      check(sealed.length >= 2, `the channel holds ${sealed.length} vault files`);
      check(sealed.every((m) => m.text.includes("🔒v1:")), "a vault file's caption does not carry an encrypted name");
      for (const m of messages) {
        if (!m.bytes) continue;
        check(!m.bytes.includes(Buffer.from("Senha do banco")), `message ${m.id} holds the text in the clear`);
        check(!m.bytes.includes(clip.subarray(4096, 8192)), `message ${m.id} holds the clip in the clear`);
      }

      // The other device opens the vault with the same password.
      const other = await device("ana-page", tgemuAccounts.ana.phone);
      const b = other.page;
      await b.goto(`${other.origin}/#/cofre`);
      await b.getByRole("heading", { name: "Cofre trancado" }).waitFor(slow);
      await b.getByLabel("Senha do cofre").fill(password);
      await b.getByRole("button", { name: "Abrir cofre" }).click();
      const list = b.getByRole("button", { name: "Lista" });
      await row(b, text).or(list).first().waitFor(slow);
      if (await list.isVisible()) await list.click();
      await row(b, text).waitFor(slow);
      await row(b, video).waitFor(slow);

      // There the text opens, decrypted, in the viewer...
      await row(b, text).dblclick();
      await b.getByRole("dialog", { name: text }).locator("pre.viewer-text", { hasText: "Senha do banco: 4217" }).waitFor(slow);
      await b.keyboard.press("Escape");
      // ...and the clip streams decrypted, seeking to its middle.
      const answers = [];
      const onResponse = (r) => {
        if (!r.url().includes("/__vantor_stream/")) return;
        const range = /bytes (\d+)-(\d+)\/(\d+)/.exec(r.headers()["content-range"] ?? "");
        answers.push({ status: r.status(), start: range ? Number(range[1]) : -1, size: range ? Number(range[3]) : -1 });
      };
      b.on("response", onResponse);
      try {
        await row(b, video).dblclick();
        const viewer = b.getByRole("dialog", { name: video });
        await viewer.locator(".video-player video").waitFor();
        await b.waitForFunction(() => (document.querySelector(".video-player video")?.currentTime ?? 0) > 0.3, null, { timeout: 30_000 });
        check(answers.some((a) => a.status === 206 && a.start === 0 && a.size === clip.length), `the clip did not stream at its clear size: ${JSON.stringify(answers)}`);
        await b.keyboard.press("5");
        await b.waitForFunction(() => {
          const v = document.querySelector(".video-player video");
          return v && v.currentTime >= 12 && v.readyState >= 3;
        }, null, { timeout: 30_000 });
        check(answers.some((a) => a.status === 206 && a.start > clip.length * 0.3 && a.start < clip.length * 0.7), `no read near the middle: ${JSON.stringify(answers)}`);
        await b.keyboard.press("Escape");
        await viewer.waitFor({ state: "detached" });
      } finally {
        b.off("response", onResponse);
      }

      // Taken out there, the clip is back in the drive with its own bytes.
      await menuOn(b, video, "Tirar do cofre");
      await toast(b, "Pronto: os itens saíram do cofre").waitFor(slow);
      const back = join(scratch, "de volta.mp4");
      let got;
      for (let i = 0; i < 40; i++) {
        got = await cli("ana", "get", `/${video}`, back);
        if (got.code === 0) break;
        await new Promise((r) => setTimeout(r, 250));
      }
      check(got.code === 0, `vantor-cli get: ${got.stderr}`);
      check(readFileSync(back).equals(clip), "the clip came out of the vault with other bytes");
    },
  },
  {
    name: "a note typed on one device reopens on the other with its text",
    async run({ page, origin, device }) {
      await goHome(page, origin);
      await page.getByRole("button", { name: "Novo" }).first().click();
      await page.getByRole("menu").getByRole("menuitem", { name: "Nova nota" }).click();
      const editor = page.getByRole("dialog", { name: "Nota sem título.md" });
      const box = editor.getByLabel("Texto da nota");
      await box.waitFor();
      await editor.getByText("Salvo no Telegram").waitFor({ timeout: 20_000 });
      await box.focus();
      await page.keyboard.type("Lista do mercado: café, pão de queijo");
      await editor.getByText("Editando…").waitFor();
      await editor.getByText("Salvo no Telegram").waitFor({ timeout: 20_000 });
      await editor.getByRole("button", { name: "Voltar" }).click();
      await editor.waitFor({ state: "detached" });

      const other = await device("ana-page", tgemuAccounts.ana.phone);
      const b = other.page;
      await goHome(b, other.origin);
      await row(b, "Nota sem título.md").waitFor({ timeout: 30_000 });
      await row(b, "Nota sem título.md").dblclick();
      const there = b.getByRole("dialog", { name: "Nota sem título.md" });
      await there.getByText("Lista do mercado: café, pão de queijo").waitFor({ timeout: 30_000 });
      await there.getByRole("button", { name: "Voltar" }).click();
      await there.waitFor({ state: "detached" });
    },
  },
  {
    // Last: its songs change what the recent files show.
    name: "music on two devices: covers, the queue through the stream, a shared playlist and a rewritten MP3",
    async run({ page, origin, scratch, device, shots }) {
      await goHome(page, origin);
      await page.getByRole("button", { name: "Novo" }).first().click();
      const [chooser] = await Promise.all([
        page.waitForEvent("filechooser"),
        page.getByRole("menu").getByRole("menuitem", { name: "Enviar arquivo" }).click(),
      ]);
      await transfersAfter(page, () => chooser.setFiles(makeSongs(scratch)));
      // The panel would cover the player.
      await page.getByRole("region", { name: "Transferências" }).getByRole("button", { name: "Fechar" }).click();

      // The library: the tags are read from the heads of the files by the core.
      await page.goto(`${origin}/#/musica/musicas`);
      const song = (p, title) => p.locator(".music-song").filter({ has: p.getByRole("button", { name: title, exact: true }) });
      for (const title of ["Primeira Canção", "Segunda Canção", "Terceira Canção"])
        await song(page, title).getByText("Trio Serra").waitFor({ timeout: 60_000 });
      await page.goto(`${origin}/#/musica/albuns`);
      const album = page.locator(".music-card", { hasText: "Rio Largo" });
      // The album's cover is the embedded picture of its first song.
      await album.locator("img").waitFor({ timeout: 30_000 });
      await page.waitForFunction(() => [...document.querySelectorAll(".music-card img")].some((i) => i.complete && i.naturalWidth > 0));
      await page.goto(`${origin}/#/musica/artistas`);
      await page.locator(".music-card", { hasText: "Trio Serra" }).waitFor();
      await page.goto(`${origin}/#/musica/albuns`);
      await album.click();
      await page.getByRole("heading", { name: "Rio Largo" }).waitFor();
      await page.screenshot({ path: join(shots, "tgemu-music-album.png") });

      // The album plays in order through the stream endpoint; "Próxima" moves on.
      await song(page, "Primeira Canção").getByRole("button", { name: "Primeira Canção" }).click();
      const mini = page.getByRole("region", { name: "Player" });
      await mini.locator(".title", { hasText: "Primeira Canção" }).waitFor();
      const playing = () =>
        page.waitForFunction(() => {
          const a = document.querySelector("audio.music-audio");
          return a && !a.paused && a.currentTime > 0 && a.src.includes("/__vantor_stream/");
        }, null, { timeout: 30_000 });
      await playing();
      await mini.getByRole("button", { name: "Próxima" }).click();
      await mini.locator(".title", { hasText: "Segunda Canção" }).waitFor();
      await page.waitForFunction(() => navigator.mediaSession.metadata?.title === "Segunda Canção");
      await playing();
      await mini.getByRole("button", { name: "Fechar player" }).click();

      // A playlist made here shows on the other device.
      await song(page, "Terceira Canção").getByRole("button", { name: "Mais opções" }).click();
      await page.getByRole("menu").getByRole("menuitem", { name: "Adicionar à playlist…" }).click();
      await page.getByRole("dialog", { name: "Adicionar à playlist" }).getByRole("button", { name: "+ Nova playlist" }).click();
      const naming = page.getByRole("dialog", { name: "Nova playlist" });
      await naming.getByRole("textbox").fill("Viagem de trem");
      await naming.getByRole("button", { name: "Criar" }).click();
      await page.getByRole("heading", { name: "Viagem de trem" }).waitFor();
      const other = await device("ana-page", tgemuAccounts.ana.phone);
      await other.page.goto(`${other.origin}/#/musica/playlists`);
      await other.page.locator(".music-card", { hasText: "Viagem de trem" }).click({ timeout: 60_000 });
      await song(other.page, "Terceira Canção").waitFor({ timeout: 30_000 });

      // The song editor rewrites the MP3; mutagen reads the new tag, and the
      // other device shows the new title.
      await page.goto(`${origin}/#/musica/musicas`);
      const before = mutagenTags(await fileBytes(page, await songId(page, "Segunda Canção")));
      await song(page, "Segunda Canção").getByRole("button", { name: "Mais opções" }).click();
      await page.getByRole("menu").getByRole("menuitem", { name: "Editar informações" }).click();
      const editor = page.getByRole("dialog", { name: "Propriedades e informações da música" });
      await editor.getByLabel("Título", { exact: true }).fill("Segunda Canção (ao vivo)");
      await editor.getByLabel("Ano", { exact: true }).fill("2019");
      await editor.getByRole("button", { name: "Salvar" }).click();
      await toast(page, "Informações da música salvas").waitFor();
      await transferDone(page, "Gravando informações em “02 Segunda Canção.mp3”");
      const after = mutagenTags(await fileBytes(page, await songId(page, "Segunda Canção (ao vivo)")));
      check(after.TIT2 === "Segunda Canção (ao vivo)" && (after.TYER ?? after.TDRC) === "2019" && after.version.join(".") === "2.3", `rewritten tags ${JSON.stringify(after)}`);
      check(after.TPE1 === "Trio Serra" && after.TALB === "Rio Largo" && after.TRCK === before.TRCK, `untouched frames ${JSON.stringify(after)}`);
      check(Math.abs(after.length - before.length) < 0.01, `audio length ${before.length} → ${after.length}`);
      await other.page.goto(`${other.origin}/#/musica/musicas`);
      await song(other.page, "Segunda Canção (ao vivo)").waitFor({ timeout: 60_000 });
    },
  },
];

// Lists an archive's entries with the SHA-256 of their bytes, after
// zipfile's own check of every entry's CRC.
const ZIP_CHECK = `
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad: sys.exit("damaged entry " + bad)
    print(json.dumps(sorted([i.filename, hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist())))
`;
const sha256 = (buffer) => createHash("sha256").update(buffer).digest("hex");

// Each group runs on a core of its own, signed out at the start.
export const tgemuGroups = [
  { name: "Caio", flows: signInFlows },
  { name: "Ana", flows: driveFlows },
];
