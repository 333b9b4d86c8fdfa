// Conformance of tgemu with an independent MTProto client (the npm package
// `telegram`, layer 198). Starts tgemu with two data centres, trusts its
// public key at run time, and walks the paths the drive relies on:
// sign-in (code; then a two-step password account living on the other data
// centre), a broadcast channel, a document of several MiB uploaded with
// saveBigFilePart and sent with a caption, the caption edited, history and
// the channel difference read, and the document downloaded with
// upload.getFile and compared byte for byte. The phases use different
// transports (full, obfuscated abridged, abridged).
//
// usage: node conformance.js PATH_TO_TGEMU
"use strict";

const { spawn } = require("child_process");
const crypto = require("crypto");
const fs = require("fs");
const os = require("os");
const path = require("path");
const readline = require("readline");

const { CustomFile } = require("telegram/client/uploads");
const { Api, CODE, ConnectionTCPAbridged, ConnectionTCPFull, ConnectionTCPObfuscated, bigInt, client, signIn, trustKey } = require("./peer");

const PHONE = "5511988887777";
const PHONE_2FA = "5511977776666";
const PASSWORD = "senha de teste 2fa";

let failures = 0;
function check(cond, what) {
  if (cond) {
    console.log("ok   " + what);
  } else {
    failures++;
    console.log("FAIL " + what);
  }
}

async function startTgemu(binary, dir) {
  const keyFile = path.join(dir, "server.pem");
  const child = spawn(binary, [
    "--listen", "127.0.0.1:0", "--dcs", "2", "--public-key-out", keyFile, "--code", CODE,
    "--account", PHONE + ":Ana:Souza", "--account", PHONE_2FA + ":Bruno@2",
    "--password", PHONE_2FA + "=" + PASSWORD, "--state", path.join(dir, "state"),
  ], { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const first = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    rl.once("line", resolve);
    child.once("exit", (code) => reject(new Error("tgemu exited with " + code + ": " + stderr)));
  });
  return { child, info: JSON.parse(first), pem: fs.readFileSync(keyFile, "utf8"), stderr: () => stderr };
}

async function main() {
  const binary = process.argv[2];
  if (!binary) throw new Error("usage: node conformance.js PATH_TO_TGEMU");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tgemu-interop-"));
  const { child, info, pem, stderr } = await startTgemu(binary, dir);
  const clients = [];
  try {
    check(info.dcs.length === 2 && info.dcs.every((d) => d.host === "127.0.0.1" && d.port > 0),
      "first line lists two data centres on 127.0.0.1");
    for (let i = 0; i < 50 && !/login code/.test(stderr()); i++) await new Promise((r) => setTimeout(r, 20));
    check(/login code.*24680/.test(stderr()), "the login code is logged");
    trustKey(pem);

    // ---- sign in with the code (full transport)
    const a = client(info.dcs, ConnectionTCPFull);
    clients.push(a);
    await signIn(a, PHONE);
    const me = await a.getMe();
    check(me.phone === PHONE && me.firstName === "Ana" && me.lastName === "Souza", "signed in with the code; users.getUsers(self)");
    const state = await a.invoke(new Api.updates.GetState());
    check(state instanceof Api.updates.State, "updates.getState answers once signed in");

    // ---- a broadcast channel
    const created = await a.invoke(new Api.channels.CreateChannel({ title: "Vantor Drive", about: "armazenamento", broadcast: true }));
    const channel = created.chats[0];
    check(channel instanceof Api.Channel && channel.broadcast && channel.creator, "channels.createChannel gives a broadcast channel we created");
    const full = await a.invoke(new Api.channels.GetFullChannel({ channel }));
    check(full.fullChat.about === "armazenamento", "channels.getFullChannel has the about text");

    // ---- several MiB through saveBigFilePart, sent with a caption
    const size = 12 * 1024 * 1024 + 12345;
    const content = crypto.randomBytes(size);
    const sent = await a.sendFile(channel, {
      file: new CustomFile("dados.bin", size, "", content),
      caption: "#vantor legenda",
      forceDocument: true,
      workers: 4,
    });
    check(sent && sent.id > 1 && sent.message === "#vantor legenda", "document sent with its caption");
    check(sent.media && sent.media.document && Number(sent.media.document.size) === size, "the document has the uploaded size");

    // ---- edit the caption; an unchanged edit is refused
    const edited = await a.editMessage(channel, { message: sent.id, text: "#vantor legenda nova" });
    check(edited.message === "#vantor legenda nova" && edited.editDate > 0, "messages.editMessage changes the caption");
    let notModified = "";
    try {
      await a.editMessage(channel, { message: sent.id, text: "#vantor legenda nova" });
    } catch (e) {
      notModified = e.errorMessage || String(e);
    }
    check(notModified === "MESSAGE_NOT_MODIFIED", "an unchanged edit answers MESSAGE_NOT_MODIFIED");

    // ---- history and the channel difference
    const history = await a.getMessages(channel, { limit: 10 });
    check(history.length === 2 && history[0].id === sent.id && history[0].message === "#vantor legenda nova",
      "messages.getHistory lists the edited document above the creation message");
    const diff = await a.invoke(new Api.updates.GetChannelDifference({
      channel, filter: new Api.ChannelMessagesFilterEmpty(), pts: 1, limit: 100, force: true,
    }));
    check(diff instanceof Api.updates.ChannelDifference && diff.final && diff.pts === 3 &&
      diff.newMessages.length === 1 && diff.newMessages[0].id === sent.id,
      "updates.getChannelDifference from pts 1 gives the new message and pts 3");
    const empty = await a.invoke(new Api.updates.GetChannelDifference({
      channel, filter: new Api.ChannelMessagesFilterEmpty(), pts: 3, limit: 100, force: true,
    }));
    check(empty instanceof Api.updates.ChannelDifferenceEmpty, "nothing new from the current pts");
    const slots = await a.invoke(new Api.channels.GetMessages({ channel, id: [new Api.InputMessageID({ id: sent.id }), new Api.InputMessageID({ id: 999 })] }));
    check(slots.messages.length === 2 && slots.messages[1] instanceof Api.MessageEmpty, "channels.getMessages leaves an empty slot");

    // ---- download with upload.getFile over another connection (obfuscated)
    const b = client(info.dcs, ConnectionTCPObfuscated, a.session.save());
    clients.push(b);
    await b.connect();
    const [again] = await b.getMessages(channel, { ids: [sent.id] });
    const downloaded = await b.downloadMedia(again, {});
    check(Buffer.isBuffer(downloaded) && downloaded.length === size && downloaded.equals(content),
      "upload.getFile returns the same bytes");

    // ---- the sessions of the account
    const auths = await a.invoke(new Api.account.GetAuthorizations());
    check(auths.authorizations.length >= 1 && auths.authorizations.some((x) => x.current), "account.getAuthorizations lists this session");
    let fresh = "";
    const other = auths.authorizations.find((x) => !x.current);
    try {
      await a.invoke(new Api.account.ResetAuthorization({ hash: other ? other.hash : bigInt(1) }));
    } catch (e) {
      fresh = e.errorMessage || String(e);
    }
    check(/FRESH_RESET/.test(fresh) || (!other && /HASH_INVALID/.test(fresh)), "account.resetAuthorization within a day is refused");

    // ---- two-step password account on the other data centre (abridged;
    // the client's plain abridged reader returns short reads for large
    // packets, so it carries only the small ones of the sign-in)
    const c2 = client(info.dcs, ConnectionTCPAbridged);
    clients.push(c2);
    await signIn(c2, PHONE_2FA, PASSWORD);
    const me2 = await c2.getMe();
    check(me2.phone === PHONE_2FA && c2.session.dcId === 2, "two-step password accepted after moving to data centre 2");

    // ---- log out: the key is no longer authorised
    await c2.invoke(new Api.auth.LogOut());
    let unregistered = "";
    try {
      await c2.invoke(new Api.updates.GetState());
    } catch (e) {
      unregistered = e.errorMessage || String(e);
    }
    check(unregistered === "AUTH_KEY_UNREGISTERED", "after auth.logOut the key answers AUTH_KEY_UNREGISTERED");
  } finally {
    for (const c of clients) {
      try { await c.destroy(); } catch (e) { /* closing */ }
    }
    child.kill("SIGTERM");
    const code = await new Promise((resolve) => child.once("exit", (c, s) => resolve(c === null ? s : c)));
    check(code === 0, "tgemu stops cleanly on SIGTERM");
    check(fs.existsSync(path.join(dir, "state", "state.json")), "the state folder was written");
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log(failures ? failures + " check(s) failed" : "all checks passed");
  process.exit(failures ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
