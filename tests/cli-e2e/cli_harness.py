"""What the vantor-cli end-to-end tests share: a tgemu process on a free
port, vantor-cli runs against it with one profile folder per device, and
the failed checks collected so that one run reports all of them."""
import http.client
import json
import os
import shutil
import subprocess
import tempfile
import urllib.parse

API = ["--api-id", "12345", "--api-hash", "0123456789abcdef0123456789abcdef"]


class Harness:
    def __init__(self, tgemu, cli, prefix, emulator_args, cli_args=(), timeout=60):
        self.cli = cli
        self.cli_args = list(cli_args)
        self.timeout = timeout
        self.failures = []
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.key = os.path.join(self.work, "key.pem")
        self.tgemu = tgemu
        self.emulator_args = list(emulator_args)
        self.start_emulator()

    def start_emulator(self, port=0):
        self.emu = subprocess.Popen(
            [self.tgemu, "--listen", "127.0.0.1:%d" % port, "--dcs", "1", "--public-key-out", self.key]
            + self.emulator_args,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = json.loads(self.emu.stdout.readline())["dcs"][0]["port"]

    def stop_emulator(self):
        self.emu.terminate()
        try:
            self.emu.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.emu.kill()
            self.emu.wait()

    def restart_emulator(self):
        """A fresh emulator with the same accounts: it has forgotten every
        session made before (as Telegram does with a session it ended)."""
        self.stop_emulator()
        self.start_emulator()

    def resume_emulator(self):
        """The emulator back on the same address after stop_emulator(); with
        --state among its arguments it remembers the accounts, sessions and
        channels of before, as Telegram does after an outage."""
        self.start_emulator(self.port)

    def check(self, cond, what):
        if not cond:
            self.failures.append(what)
            print("FAIL:", what, flush=True)

    def run(self, profile, *args, stdin=None, cwd=None):
        """(exit status, standard output, standard error) of one command."""
        cmd = [self.cli, "--profile", os.path.join(self.work, profile), "--server", "127.0.0.1:%d" % self.port,
               "--server-key", self.key, "--session-file"] + self.cli_args + API + list(args)
        p = subprocess.run(cmd, input=stdin or "", capture_output=True, text=True, timeout=self.timeout, cwd=cwd)
        return p.returncode, p.stdout, p.stderr

    def ok(self, profile, *args, cwd=None):
        """Standard output of a command that must succeed."""
        rc, out, err = self.run(profile, *args, cwd=cwd)
        self.check(rc == 0, "%s %s: exit %d: %s" % (profile, " ".join(args), rc, err.strip()))
        return out

    def close(self):
        self.stop_emulator()
        shutil.rmtree(self.work, ignore_errors=True)

    def result(self, passed_text):
        """The exit status, after printing the outcome."""
        if self.failures:
            print("%d check(s) failed" % len(self.failures))
            return 1
        print(passed_text)
        return 0


class Serve:
    """`vantor-cli serve` on one profile of a Harness, driven over HTTP the
    way the page drives it (the one-time address gives the cookie)."""

    def __init__(self, harness, profile):
        home = os.path.join(harness.work, profile + "-home")
        os.makedirs(home, exist_ok=True)
        # Downloads land in this profile's own home folder.
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        cmd = [harness.cli, "--profile", os.path.join(harness.work, profile), "--server",
               "127.0.0.1:%d" % harness.port, "--server-key", harness.key, "--session-file"] + harness.cli_args + API
        log = None if os.environ.get("E2E_VERBOSE") else subprocess.DEVNULL
        self.proc = subprocess.Popen(cmd + ["serve", "--port", "0"], stdout=subprocess.PIPE, stderr=log, text=True,
                                     env=env)
        url = urllib.parse.urlparse(self.proc.stdout.readline().strip())
        if url.scheme != "http":
            self.stop()
            raise RuntimeError("serve did not start")
        self.host = url.netloc
        self.conn = http.client.HTTPConnection(url.hostname, url.port, timeout=harness.timeout)
        self.conn.request("GET", url.path + "?" + url.query)
        r = self.conn.getresponse()
        r.read()
        self.cookie = r.getheader("Set-Cookie").split(";")[0]

    def request(self, method, path, body=None, headers=None):
        """(status, body bytes, response headers) of one request."""
        h = {"Host": self.host, "Origin": "http://" + self.host, "Cookie": self.cookie}
        h.update(headers or {})
        self.conn.request(method, path, body=body, headers=h)
        r = self.conn.getresponse()
        return r.status, r.read(), r

    def call(self, name, args=None):
        """The answer of a command; raises with the core's words on a refusal."""
        status, body, _ = self.request("POST", "/ipc/" + name, json.dumps(args or {}).encode(),
                                       {"Content-Type": "application/json"})
        value = json.loads(body) if body else None
        if status != 200:
            raise RuntimeError("%s: %d %s" % (name, status, value))
        return value

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
