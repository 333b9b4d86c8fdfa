#!/usr/bin/env python3
"""A scripted session of `vantor-cli serve --demo` on its emulated account,
for as long as asked: the page's event socket stays open while the script
lists the drive, pages views, downloads files (one at a time and two at
once), reads media ranges and thumbnails, uploads, renames and deletes.
Meant for a core built with sanitizers: any sanitizer report, a core that
dies, or a command that fails ends the run with a failure.

usage: serve_session.py VANTOR_CLI [--minutes N]
"""
import base64
import http.client
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SANITIZER = re.compile(r"ERROR: (Address|Leak|Thread)Sanitizer|runtime error: |WARNING: ThreadSanitizer")


class Core:
    def __init__(self, cli, home):
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   VANTOR_DEMO_ENGINE="1")
        self.err_path = os.path.join(home, "core.err")
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen([cli, "--profile", os.path.join(home, "profile"), "serve", "--demo", "--port", "0"],
                                     stdout=subprocess.PIPE, stderr=self.err, env=env, text=True)
        url = urllib.parse.urlsplit(self.proc.stdout.readline().strip())
        self.host, self.port = url.hostname, url.port
        self.origin = "http://%s:%d" % (self.host, self.port)
        conn = http.client.HTTPConnection(self.host, self.port, timeout=60)
        conn.request("GET", url.path + "?" + url.query)
        answer = conn.getresponse()
        answer.read()
        self.cookie = answer.getheader("Set-Cookie").split(";")[0]
        self.conn = http.client.HTTPConnection(self.host, self.port, timeout=120)
        self.requests = 0

    def headers(self, extra=None):
        h = {"Host": "%s:%d" % (self.host, self.port), "Cookie": self.cookie, "Origin": self.origin}
        h.update(extra or {})
        return h

    def request(self, method, path, body=None, headers=None):
        self.requests += 1
        for attempt in range(2):
            try:
                self.conn.request(method, path, body=body, headers=self.headers(headers))
                answer = self.conn.getresponse()
                return answer.status, answer.read()
            except (http.client.HTTPException, ConnectionError):
                if not self.alive() or attempt:
                    raise
                self.conn = http.client.HTTPConnection(self.host, self.port, timeout=120)

    def call(self, name, args=None):
        status, body = self.request("POST", "/ipc/" + name, json.dumps(args or {}).encode(),
                                    {"Content-Type": "application/json"})
        if status != 200:
            raise RuntimeError("%s answered %d: %s" % (name, status, body[:300]))
        return json.loads(body) if body else None

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.close()
        with open(self.err_path, errors="replace") as f:
            return self.proc.returncode, f.read()


def listen_events(core, seen, stop):
    """The page's event socket: opened like a browser opens it and read to
    its end, so the core publishes to a live page all along."""
    s = socket.create_connection((core.host, core.port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /events HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: %s\r\nCookie: %s\r\n\r\n"
               % (core.host, core.port, key, core.origin, core.cookie)).encode())
    s.settimeout(1)
    while not stop.is_set():
        try:
            data = s.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            break
        if not data:
            break
        seen[0] += data.count(b'"event"')
    s.close()


def wait_done(core, task_id, deadline):
    while time.time() < deadline:
        for t in core.call("transfer_list"):
            if t["id"] == task_id and t["status"] in ("done", "error", "canceled"):
                return t
        time.sleep(0.2)
    raise RuntimeError("transfer %s did not end" % task_id)


def wait_for_drive(core, deadline):
    """The demo signs in to its emulated account and opens the drive first."""
    while True:
        status, body = core.request("POST", "/ipc/drive_snapshot", b"{}", {"Content-Type": "application/json"})
        if status == 200 and json.loads(body).get("items"):
            return
        if time.time() > deadline or not core.alive():
            raise RuntimeError("the drive did not open: %d %s" % (status, body[:200]))
        time.sleep(0.5)


def session(core, minutes, counts):
    rng = random.Random(11)
    wait_for_drive(core, time.time() + 180)
    end = time.time() + minutes * 60
    rows_request = {"section": "folder", "folderId": "root", "sort": {"key": "name", "ascending": True},
                    "chips": {"type": "", "days": 0}, "query": "",
                    "filters": {"types": [], "date": None, "size": None, "here": False, "starred": False,
                                "offline": False, "trash": False}}
    while time.time() < end:
        if not core.alive():
            raise RuntimeError("the core died")
        items = core.call("drive_snapshot")["items"]
        files = [i for i in items if i["kind"] == "file" and not i.get("trashedAt")]
        core.call("drive_view", {"request": rows_request, "offset": 0, "limit": 100})
        core.call("drive_suggest", {"text": rng.choice(["pra", "lis", "foto", "a"])})
        # Downloads: one, then two at once.
        picked = rng.sample(files, min(2, len(files)))
        ids = [core.call("transfer_download", {"id": f["id"], "openAfter": False})["id"] for f in picked]
        for task_id in ids:
            t = wait_done(core, task_id, time.time() + 120)
            if t["status"] != "done":
                raise RuntimeError("download ended %s: %s" % (t["status"], t.get("error")))
            counts["downloads"] += 1
        # Media ranges and thumbnails.
        for f in rng.sample(files, min(3, len(files))):
            url = core.call("stream_url", {"id": f["id"]})
            if url:
                status, body = core.request("GET", url, headers={"Range": "bytes=0-"})
                if status not in (200, 206):
                    raise RuntimeError("stream answered %d" % status)
                counts["ranges"] += 1
            core.request("POST", "/ipc/drive_thumb", json.dumps({"id": f["id"]}).encode(),
                         {"Content-Type": "application/json"})
        # An upload, a rename, a folder, and away to the trash and for good.
        name = "sessão %d.bin" % counts["rounds"]
        status, body = core.request("POST", "/ipc/transfer_upload", os.urandom(rng.randint(1, 300_000)),
                                    {"Content-Type": "application/octet-stream", "x-parent": "root",
                                     "x-name": urllib.parse.quote(name), "x-mime": ""})
        if status != 200:
            raise RuntimeError("upload answered %d: %s" % (status, body[:200]))
        t = wait_done(core, json.loads(body)["id"], time.time() + 120)
        if t["status"] != "done":
            raise RuntimeError("upload ended %s: %s" % (t["status"], t.get("error")))
        counts["uploads"] += 1
        folder = core.call("drive_create_folder", {"name": "Pasta %d" % counts["rounds"], "parentId": "root"})
        core.call("drive_update", {"id": folder["id"], "patch": {"name": "Pasta %d renomeada" % counts["rounds"]}})
        core.call("drive_update", {"id": folder["id"], "patch": {"trashedAt": int(time.time() * 1000)}})
        core.call("drive_delete_forever", {"ids": [folder["id"]]})
        counts["rounds"] += 1


def main():
    cli = sys.argv[1]
    minutes = float(sys.argv[sys.argv.index("--minutes") + 1]) if "--minutes" in sys.argv else 30
    home = tempfile.mkdtemp(prefix="vantor-serve-session-")
    counts = {"rounds": 0, "downloads": 0, "uploads": 0, "ranges": 0}
    seen = [0]
    stop = threading.Event()
    failure = None
    started = time.time()
    core = Core(cli, home)
    reader = threading.Thread(target=listen_events, args=(core, seen, stop), daemon=True)
    reader.start()
    try:
        session(core, minutes, counts)
    except Exception as e:  # the report below says what happened
        failure = str(e)
    stop.set()
    code, errors = core.stop()
    report = SANITIZER.search(errors)
    print("%.1f minutes, requests %d," % ((time.time() - started) / 60, core.requests),
          "rounds %(rounds)d, downloads %(downloads)d, uploads %(uploads)d, media ranges %(ranges)d" % counts,
          "events %d" % seen[0], "core exit %s" % code)
    if report:
        print(errors[max(0, report.start() - 200):][:8000])
    if failure:
        print("failed:", failure)
        print(errors[-4000:])
    shutil.rmtree(home, ignore_errors=True)
    return 1 if failure or report or code not in (0, -signal.SIGTERM) else 0


if __name__ == "__main__":
    sys.exit(main())
