#!/usr/bin/env python3
"""vantor-cli against tgemu: sign-in, and two devices of one account agreeing
after a sequence of drive changes made on one of them.

usage: cli_e2e_test.py TGEMU VANTOR_CLI
"""
import json
import os
import stat
import sys

from cli_harness import Harness

CODE = "24680"
ANA = "+5565900000001"
CAIO = "+5565900000003"

def main():
    h = Harness(sys.argv[1], sys.argv[2], "vantor-cli-e2e-",
                ["--code", CODE, "--account", ANA + ":Ana:Souza", "--account", CAIO + ":Caio",
                 "--password", CAIO + "=segredo"])
    check, run, ok, work = h.check, h.run, h.ok, h.work
    try:

        def ls(profile, *args):
            return json.loads(ok(profile, "ls", "--json", *args) or "[]")

        # ---- sign-in
        rc, _, err = run("a", "login", "--phone", ANA, "--code", "11111")
        check(rc != 0 and "Código incorreto" in err, "wrong code refused with its message: " + err)
        ok("a", "login", "--phone", ANA, "--code", CODE)
        who = json.loads(ok("a", "whoami", "--json"))
        check(who.get("name") == "Ana Souza", "whoami names the account: %r" % who)
        check(who.get("phone") == ANA, "whoami shows the phone: %r" % who)
        mode = stat.S_IMODE(os.stat(os.path.join(work, "a", "session")).st_mode)
        check(mode == 0o600, "session file is private (mode %o)" % mode)
        # The code prompted on the terminal.
        rc, out, err = run("b", "login", "--phone", ANA, stdin=CODE + "\n")
        check(rc == 0 and "Ana" in out, "login reads the code from the terminal: " + err)
        # Two-step password: a wrong one fails, the right one signs in.
        rc, _, err = run("c", "login", "--phone", CAIO, "--code", CODE, "--password", "errada")
        check(rc != 0 and "Senha da verificação em duas etapas incorreta." in err, "wrong password: " + err)
        ok("c", "login", "--phone", CAIO, "--code", CODE, "--password", "segredo")
        check("Caio" in ok("c", "whoami"), "second account signed in")
        sessions = ok("a", "sessions")
        check(len(sessions.strip().splitlines()) >= 1, "sessions lists this device")

        # ---- drive changes on A
        ok("a", "mkdir", "/Docs")
        ok("a", "mkdir", "/Docs/Sub")
        ok("a", "mkdir", "/Fotos")
        ok("a", "rename", "/Fotos", "Imagens")
        ok("a", "mv", "/Docs/Sub", "/Imagens")
        ok("a", "star", "/Imagens")
        ok("a", "rm", "/Docs")
        ok("a", "restore", "/Docs")
        ok("a", "mkdir", "/Lixo")
        ok("a", "rm", "/Lixo")
        ok("a", "purge", "/Lixo")
        ok("a", "mkdir", "/Temp")
        ok("a", "rm", "/Temp")
        rc, _, err = run("a", "rename", "/Nada", "X")
        check(rc != 0 and err.startswith("vantor-cli: ") and len(err.strip().splitlines()) == 1,
              "a missing path is one line of error: %r" % err)
        rc, _, err = run("a", "--lang", "en", "frobnicate")
        check(rc != 0 and "Unknown command: frobnicate" in err, "English error text: %r" % err)

        def view(items):
            return sorted((i["id"], i["name"], i["parentId"], i.get("starred", False), bool(i.get("trashedAt")))
                          for i in items)

        top_a = ls("a", "/")
        names = sorted(i["name"] for i in top_a)
        check(names == ["Docs", "Imagens"], "top level on A: %r" % names)
        imagens = [i for i in top_a if i["name"] == "Imagens"]
        check(bool(imagens) and imagens[0].get("starred"), "Imagens is starred")
        sub = ls("a", "/Imagens")
        check([i["name"] for i in sub] == ["Sub"], "Sub moved into Imagens: %r" % sub)
        trash_a = ls("a", "--trash")
        check([i["name"] for i in trash_a] == ["Temp"], "only Temp in the trash: %r" % trash_a)

        # ---- B sees the same drive
        for args in (["/"], ["/Imagens"], ["--trash"]):
            a_items, b_items = view(ls("a", *args)), view(ls("b", *args))
            check(a_items == b_items, "ls %s agrees: A %r, B %r" % (" ".join(args), a_items, b_items))
        # The other account sees none of it.
        check(ls("c", "/") == [], "another account's drive is its own")

        # ---- sign-out
        ok("b", "logout")
        rc, _, err = run("b", "whoami")
        check(rc != 0, "signed out: whoami fails")
        check(not os.path.exists(os.path.join(work, "b", "session")), "session file removed at sign-out")

        # ---- the server forgets the session: signing in again just works
        h.restart_emulator()
        rc, _, err = run("a", "whoami")
        check(rc != 0 and "Entre novamente" in err, "a forgotten session asks to sign in again: %r" % err)
        ok("a", "login", "--phone", ANA, "--code", CODE)
        check("Ana" in ok("a", "whoami"), "signed in again after the server forgot the session")
    finally:
        h.close()
    return h.result("ok")


if __name__ == "__main__":
    sys.exit(main())
