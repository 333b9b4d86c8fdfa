#!/usr/bin/env python3
"""`vantor-cli serve` while Telegram is unreachable or refuses the drive.

- A file kept offline on this device streams (ranges included) and
  downloads byte for byte with the emulator stopped.
- A core started during the outage answers the start-up with the worded
  connection failure and keeps the saved session: once the emulator is
  back on its address (its state kept, as Telegram's is across an outage)
  the same core, asked again, is signed in.
- A drive that cannot open (the storage channel's lookup refused with a
  wait longer than is waited) says why in its list ("error"), opens by
  itself after its pause, and a file the page sent meanwhile waits for it
  instead of failing, then comes back byte for byte.

Set E2E_VERBOSE=1 to see the cores' log.

usage: outage_e2e_test.py TGEMU VANTOR_CLI
"""
import filecmp
import os
import random
import shutil
import sys
import tempfile
import time

from cli_harness import Harness, Serve

CODE = "97531"
PHONE = "+5565900000031"
PIECE = 300_000  # bytes per piece on the test server


def wait_for(what, probe, seconds, check):
    """probe()'s first true answer, asked again until `seconds` pass; a
    failed check (and None) when it never comes."""
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
        except RuntimeError as e:
            last = e
        if last and not isinstance(last, RuntimeError):
            return last
        time.sleep(0.1)
    check(False, "%s (last answer: %r)" % (what, last))
    return None


def listed(core, name):
    items = core.call("drive_snapshot")["items"]
    return next((i for i in items if i["name"] == name and i["kind"] == "file" and not i.get("trashedAt")), None)


def main():
    state = tempfile.mkdtemp(prefix="vantor-outage-tgemu-")
    h = Harness(sys.argv[1], sys.argv[2], "vantor-outage-e2e-",
                ["--code", CODE, "--account", PHONE + ":Duda", "--state", state],
                cli_args=["--test-piece-size", str(PIECE)], timeout=120)
    check, ok, work = h.check, h.ok, h.work
    core = None
    try:
        ok("a", "login", "--phone", PHONE, "--code", CODE)
        rng = random.Random(31)
        src = os.path.join(work, "src")
        os.makedirs(src)
        kept, other = os.path.join(src, "filme guardado.mp4"), os.path.join(src, "só na nuvem.bin")
        with open(kept, "wb") as f:
            f.write(rng.randbytes(3 * PIECE + 4321))  # several pieces
        with open(other, "wb") as f:
            f.write(rng.randbytes(PIECE + 10))
        ok("a", "put", kept, other, "/")
        ok("a", "offline", "add", "/" + os.path.basename(kept))
        with open(kept, "rb") as f:
            data = f.read()

        # --- the emulator stops while the core runs: the held file serves.
        core = Serve(h, "a")
        # As the page starts: the saved session is resumed on this first ask.
        check(core.call("auth_state").get("signedIn"), "signed in at start")
        item = wait_for("the drive lists the kept file", lambda: listed(core, os.path.basename(kept)), 60, check)
        if item is None:
            return h.result("")
        wait_for("the kept file is held on this device",
                 lambda: item["id"] in (core.call("offline_state").get("held") or []) or None, 60, check)
        h.stop_emulator()

        url = core.call("stream_url", {"id": item["id"]})
        check(bool(url), "a stream address for the held file: %r" % url)
        if url:
            start, end = PIECE - 100, 2 * PIECE + 99  # across a piece boundary
            status, body, r = core.request("GET", url, headers={"Range": "bytes=%d-%d" % (start, end)})
            check(status == 206 and body == data[start:end + 1],
                  "a range of the held file streams with Telegram stopped: %d, %d bytes" % (status, len(body)))
            check(r.getheader("Content-Range") == "bytes %d-%d/%d" % (start, end, len(data)),
                  "Content-Range: %r" % r.getheader("Content-Range"))
            status, body, _ = core.request("GET", url, headers={"Range": "bytes=%d-" % (len(data) - 5000)})
            check(status == 206 and body == data[-5000:], "the held file's end streams: %d" % status)
        task = core.call("transfer_download", {"id": item["id"], "openAfter": False})["id"]
        done = wait_for("the held file downloads with Telegram stopped",
                        lambda: next((t for t in core.call("transfer_list") if t["id"] == task
                                      and t["status"] in ("done", "error")), None), 60, check)
        if done:
            check(done["status"] == "done" and filecmp.cmp(done.get("savedPath", ""), kept, shallow=False),
                  "the download is the file, byte for byte: %r" % done)
        core.stop()
        core = None

        # --- a core started during the outage: it says why and keeps the
        # saved session; asked again once Telegram is back, it signs in.
        core = Serve(h, "a")
        try:
            core.call("auth_state")
            check(False, "the start-up during the outage reports the connection failure")
        except RuntimeError as e:
            check("Sem conexão com o Telegram" in str(e), "the failure is worded for the user: %s" % e)
        # Back, but the first lookup of the storage channel is refused with
        # a wait longer than is waited: the drive cannot open at first.
        h.emulator_args += ["--flood-nth", "channels.getChannels=1", "--flood-seconds", "61"]
        h.resume_emulator()
        wait_for("the saved session signs in again", lambda: core.call("auth_state").get("signedIn"), 60,
                         check)
        failed = wait_for("the drive says why it did not open", lambda: core.call("drive_snapshot").get("error"), 60,
                          check)
        check(failed and "Aguarde" in failed, "the reason is worded for the user: %r" % failed)
        # A file the page sends meanwhile waits for the drive instead of
        # failing (sent the way the page sends it: begin, slices, finish).
        late = rng.randbytes(2 * PIECE + 5)
        begun = core.call("transfer_upload_begin", {"parentId": "root", "name": "enviado na espera.bin",
                                                    "mime": "application/octet-stream", "size": len(late),
                                                    "lastModified": None})
        for offset in range(0, len(late), begun["slice"]):
            status, body, _ = core.request("POST", "/ipc/transfer_upload_chunk", late[offset:offset + begun["slice"]],
                                           {"Content-Type": "application/octet-stream", "x-upload": begun["upload"],
                                            "x-offset": str(offset)})
            check(status == 200, "a slice is taken while the drive is closed: %d %s" % (status, body[:200]))
        core.call("transfer_upload_finish", {"id": begun["upload"]})
        healed = wait_for("the drive opens by itself after its pause",
                          lambda: (lambda s: not s.get("error") and not s.get("syncing")
                                   and listed(core, os.path.basename(other)))(core.call("drive_snapshot")),
                          120, check)
        done = wait_for("the upload sent while the drive was closed finishes",
                        lambda: next((t for t in core.call("transfer_list") if t["id"] == begun["task"]
                                      and t["status"] in ("done", "error", "canceled")), None), 120, check)
        check(done is None or done["status"] == "done", "the waiting upload succeeds: %r" % done)
        if healed and done:
            sent = wait_for("the upload is listed", lambda: listed(core, "enviado na espera.bin"), 60, check)
            if sent:
                task = core.call("transfer_download", {"id": sent["id"], "openAfter": False})["id"]
                back = wait_for("it downloads back",
                                lambda: next((t for t in core.call("transfer_list") if t["id"] == task
                                              and t["status"] in ("done", "error")), None), 120, check)
                if back:
                    with open(back.get("savedPath", os.devnull), "rb") as f:
                        check(f.read() == late, "the upload sent during the wait comes back byte for byte")
    finally:
        if core:
            core.stop()
        h.close()
        shutil.rmtree(state, ignore_errors=True)
    return h.result("outage e2e: ok")


if __name__ == "__main__":
    sys.exit(main())
