#!/usr/bin/env python3
"""vantor-cli sync against tgemu: a real folder paired with the drive of
device "a" and read back from device "b". Files are created, changed,
renamed and deleted, with and without mirrored deletions; a pass killed in
the middle is followed by one that sends nothing twice; a paused pair is
left alone; `sync run` picks a new file up from its folder watch and ends
cleanly on SIGTERM. The emulator answers flood waits and drops connections
throughout.

usage: sync_e2e_test.py TGEMU VANTOR_CLI
"""
import collections
import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time

from cli_harness import Harness

CODE = "24680"
PHONE = "+5565900000031"
PAST = time.time() - 120  # older than the time a file is given to settle


def write(path, data, when=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    t = PAST if when is None else when
    os.utime(path, (t, t))


class Lines:
    """The standard output of a running process, line by line, waited on
    with a bound: a line that never comes fails the check instead of
    hanging."""

    def __init__(self, proc):
        self.q = queue.Queue()
        threading.Thread(target=self._pump, args=(proc.stdout,), daemon=True).start()

    def _pump(self, out):
        for line in out:
            self.q.put(line.rstrip("\n"))
        self.q.put(None)

    def until(self, pred, limit=60):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            try:
                line = self.q.get(timeout=max(0.1, end - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                return None
            if pred(line):
                return line
        return None


def main():
    # Telegram's trouble on the way: flood waits on uploads and messages,
    # connections dropped now and then.
    h = Harness(sys.argv[1], sys.argv[2], "vantor-sync-e2e-",
                ["--code", CODE, "--account", PHONE + ":Caio", "--flood-seconds", "1",
                 "--flood-nth", "upload.saveFilePart=4", "--flood-nth", "messages.sendMedia=3",
                 "--drop-share", "0.01", "--fault-seed", "3"],
                timeout=120)
    check, run, ok, work = h.check, h.run, h.ok, h.work
    procs = []
    try:
        for profile in ("a", "b"):
            ok(profile, "login", "--phone", PHONE, "--code", CODE)

        src = os.path.join(work, "Documentos")
        write(os.path.join(src, "a.txt"), b"primeira")
        write(os.path.join(src, "sub", "b.txt"), b"bbb")
        write(os.path.join(src, "vazio.bin"), b"")

        out = ok("a", "sync", "add", src)
        pair = out.split("\t")[0]
        check(len(pair) == 14, "sync add prints the pair: %r" % out)
        rc, _, err = run("a", "sync", "add", src + "/")
        check(rc == 1 and "Esta pasta já está sendo sincronizada." in err, "the same folder twice is refused: %r" % err)
        rc, _, err = run("a", "sync", "add", os.path.join(src, "sub"))
        check(rc == 1 and "dentro de uma pasta já sincronizada" in err, "a folder inside a pair is refused: %r" % err)
        rc, _, err = run("a", "sync", "add", os.path.join(work, "a"))
        check(rc == 1 and "dados do Pelagon" in err, "the profile is refused: %r" % err)

        def drive(path):
            return {i["name"]: i for i in json.loads(ok("b", "ls", "--json", path) or "[]")}

        def get(path):
            target = os.path.join(work, "got")
            if os.path.exists(target):
                os.remove(target)
            ok("b", "get", path, target)
            with open(target, "rb") as f:
                return f.read()

        line = ok("a", "sync", "run", "--once").strip()
        check(line.split("\t")[1:3] == ["idle", "3"], "first pass: %r" % line)
        base = "/Pastas do computador/Documentos"
        top = drive(base)
        check(sorted(top) == ["a.txt", "sub", "vazio.bin"], "the other device sees the tree: %r" % sorted(top))
        check(sorted(drive(base + "/sub")) == ["b.txt"], "and the subfolder")
        check(get(base + "/a.txt") == b"primeira", "the file reads back")
        again = ok("a", "sync", "run", "--once").strip()
        check(again.split("\t")[1:3] == ["idle", "3"], "an unchanged tree: %r" % again)

        # Change, create, rename, delete; deletions not mirrored.
        write(os.path.join(src, "a.txt"), b"segunda versao", PAST + 10)
        write(os.path.join(src, "c.txt"), b"ccc")
        os.rename(os.path.join(src, "sub", "b.txt"), os.path.join(src, "sub", "b2.txt"))
        os.remove(os.path.join(src, "vazio.bin"))
        ok("a", "sync", "run", "--once")
        top = drive(base)
        check(sorted(top) == ["a.txt", "c.txt", "sub", "vazio.bin"], "without mirroring the drive keeps deleted files: %r"
              % sorted(top))
        check(get(base + "/a.txt") == b"segunda versao", "the changed file reads its new content")
        check(sorted(drive(base + "/sub")) == ["b.txt", "b2.txt"], "a rename adds the new name")
        trash = [i["name"] for i in json.loads(ok("b", "ls", "--trash", "--json") or "[]")]
        check(trash.count("a.txt") == 1, "the old version is in the trash: %r" % trash)

        # Mirrored deletions.
        ok("a", "sync", "mirror", pair, "on")
        os.remove(os.path.join(src, "c.txt"))
        ok("a", "sync", "run", "--once")
        check("c.txt" not in drive(base), "with mirroring a deleted file leaves the folder")
        trash = [i["name"] for i in json.loads(ok("b", "ls", "--trash", "--json") or "[]")]
        check("c.txt" in trash, "and goes to the trash: %r" % trash)

        # Paused: nothing is sent.
        ok("a", "sync", "pause", pair)
        listed = json.loads(ok("a", "sync", "ls", "--json"))
        check(listed and listed[0]["paused"] and listed[0]["status"]["phase"] == "paused", "ls shows the pause: %r" % listed)
        write(os.path.join(src, "pausado.txt"), b"p")
        check(ok("a", "sync", "run", "--once") == "", "a paused pair is not passed")
        check("pausado.txt" not in drive(base), "nothing was sent while paused")
        ok("a", "sync", "resume", pair)

        # A pass killed half way, then a pass that sends nothing twice.
        for i in range(40):
            write(os.path.join(src, "lote", "f%02d.bin" % i), os.urandom(20_000 + i))
        p = subprocess.Popen(h_cmd(h, "a", "sync", "run"), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        procs.append(p)
        lines = Lines(p)
        hit = lines.until(lambda l: "\tuploading\t" in l and int(l.split("\t")[4].split("/")[0]) >= 5)
        check(hit is not None, "the pass got under way")
        p.kill()
        p.wait(timeout=30)
        line = ok("a", "sync", "run", "--once").strip()
        check(line.split("\t")[1] == "idle", "the pass after the kill ends well: %r" % line)
        names = [i["name"] for i in json.loads(ok("b", "ls", "--json", base + "/lote") or "[]")]
        dup = [n for n, c in collections.Counter(names).items() if c > 1]
        check(not dup and len(names) == 40, "every file once after the restart: %d files, duplicates %r" % (len(names), dup))
        check("pausado.txt" in drive(base), "the file written while paused came with it")

        # Watching: a new file is sent by itself; SIGTERM ends the run.
        p = subprocess.Popen(h_cmd(h, "a", "sync", "run"), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        procs.append(p)
        lines = Lines(p)
        first = lines.until(lambda l: "\tidle\t" in l)
        check(first is not None, "the run's first pass ends idle")
        count = int(first.split("\t")[2]) if first else 0
        write(os.path.join(src, "novo.txt"), b"visto pela vigia")
        seen = lines.until(lambda l: "\tidle\t" in l and int(l.split("\t")[2]) == count + 1)
        check(seen is not None, "the watch brought the new file: %r" % seen)
        p.send_signal(signal.SIGTERM)
        try:
            rc = p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            rc = None
        check(rc == 0, "sync run ends cleanly on SIGTERM: %r" % rc)
        check(get(base + "/novo.txt") == b"visto pela vigia", "the watched file reads back on the other device")

        # Removing the pair keeps the drive copy.
        ok("a", "sync", "rm", pair)
        check(ok("a", "sync", "ls") == "", "the pair is gone")
        check("a.txt" in drive(base), "the drive copy stays")
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        h.close()
    return h.result("sync e2e passed")


def h_cmd(h, profile, *args):
    return [h.cli, "--profile", os.path.join(h.work, profile), "--server", "127.0.0.1:%d" % h.port,
            "--server-key", h.key, "--session-file"] + h.cli_args + ["--api-id", "12345", "--api-hash",
                                                                     "0123456789abcdef0123456789abcdef"] + list(args)


if __name__ == "__main__":
    sys.exit(main())
