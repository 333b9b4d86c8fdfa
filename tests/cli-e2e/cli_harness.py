"""What the vantor-cli end-to-end tests share: a tgemu process on a free
port, vantor-cli runs against it with one profile folder per device, and
the failed checks collected so that one run reports all of them."""
import json
import os
import shutil
import subprocess
import tempfile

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

    def start_emulator(self):
        self.emu = subprocess.Popen(
            [self.tgemu, "--listen", "127.0.0.1:0", "--dcs", "1", "--public-key-out", self.key] + self.emulator_args,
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
