// Helpers of the music flows: a song's id and bytes as the core serves them,
// and what mutagen (Debian's python3-mutagen, installed by bootstrap) reads
// in an MP3.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const ipc = (page, name, args = {}) =>
  page.evaluate(
    async ([n, a]) => {
      const r = await fetch(`/ipc/${n}`, { method: "POST", body: JSON.stringify(a), headers: { "content-type": "application/json" } });
      if (!r.ok) throw new Error(`${n}: ${await r.text()}`);
      return r.json();
    },
    [name, args],
  );

export async function songId(page, title) {
  const lib = await ipc(page, "music_library");
  const song = lib.songs.find((s) => s.title === title);
  if (!song) throw new Error(`no song titled ${title} in ${JSON.stringify(lib.songs.map((s) => s.title))}`);
  return song.id;
}

// The whole content of a drive file, through the stream endpoint.
export async function fileBytes(page, id) {
  const url = await ipc(page, "stream_url", { id });
  const b64 = await page.evaluate(async (u) => {
    const data = new Uint8Array(await (await fetch(u)).arrayBuffer());
    let s = "";
    for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return btoa(s);
  }, url);
  return Buffer.from(b64, "base64");
}

// Waits until the transfer queue holds a finished task named `name`; a
// failed one ends the wait with its error.
export async function transferDone(page, name) {
  for (let i = 0; i < 240; i++) {
    const task = (await ipc(page, "transfer_list")).find((t) => t.name === name);
    if (task?.status === "error" || task?.status === "canceled") throw new Error(`${name}: ${task.status} ${task.error ?? ""}`);
    if (task?.status === "done") return task;
    await page.waitForTimeout(250);
  }
  throw new Error(`${name}: not done`);
}

const MUTAGEN = `
import json, sys
from mutagen.id3 import ID3
from mutagen.mp3 import MP3
t = ID3(sys.argv[1])
out = {"version": list(t.version[:2])}
for f in ("TIT2", "TPE1", "TALB", "TPE2", "TRCK", "TPOS", "TDRC", "TYER", "TCON"):
    if f in t:
        out[f] = str(t[f])
out["APIC"] = len(t.getall("APIC"))
out["length"] = MP3(sys.argv[1]).info.length
print(json.dumps(out))
`;

// mutagen's reading of the ID3 tag and the audio length of an MP3. The
// version is the file's; mutagen shows a 2.3 year (TYER) as TDRC.
export function mutagenTags(bytes) {
  const dir = mkdtempSync(join(tmpdir(), "vantor-mp3-"));
  try {
    const file = join(dir, "song.mp3");
    writeFileSync(file, bytes);
    // Debian's interpreter, where python3-mutagen lives.
    return JSON.parse(execFileSync("/usr/bin/python3", ["-c", MUTAGEN, file], { encoding: "utf8" }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
