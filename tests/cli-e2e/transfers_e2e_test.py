#!/usr/bin/env python3
"""vantor-cli put/get through a tgemu that misbehaves: flood waits on the
first calls of the upload and download methods and connections dropped at
random. Every file comes back byte for byte on another device of the
account, including files of several pieces (a small test piece size) and
an empty file; a file kept offline is fetched into the device's cache; a
failed get leaves nothing behind.

usage: transfers_e2e_test.py TGEMU VANTOR_CLI
"""
import filecmp
import json
import os
import random
import sys

from cli_harness import Harness

CODE = "13579"
PHONE = "+5565900000007"
PIECE = 300_000  # bytes per piece on the test server


def main():
    h = Harness(sys.argv[1], sys.argv[2], "vantor-transfers-e2e-",
                ["--code", CODE, "--account", PHONE + ":Bia", "--flood-seconds", "1",
                 "--flood-nth", "upload.saveFilePart=3", "--flood-nth", "upload.getFile=2",
                 "--drop-share", "0.02", "--fault-seed", "11"],
                cli_args=["--test-piece-size", str(PIECE)], timeout=120)
    check, run, ok, work = h.check, h.run, h.ok, h.work
    try:
        for profile in ("a", "b"):
            ok(profile, "login", "--phone", PHONE, "--code", CODE)

        rng = random.Random(5)
        src = os.path.join(work, "src")
        os.makedirs(src)
        # 120 "é" take 240 bytes: the download's temporary name must still
        # fit in the 255 bytes a file name may take.
        long_name = "é" * 120 + ".txt"
        sizes = {"vazio.bin": 0, "um.bin": 1, "uma peça.bin": PIECE, "três peças.bin": 2 * PIECE + 17,
                 "grande.bin": 1_300_000, long_name: 1000}
        for name, size in sizes.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(rng.randbytes(size))
        ok("a", "mkdir", "/Cópias")
        ok("a", "put", *[os.path.join(src, n) for n in sizes], "/Cópias")

        listed = {i["name"]: i for i in json.loads(ok("b", "ls", "--json", "/Cópias") or "[]")}
        check(set(listed) == set(sizes), "the other device lists every file once: %r" % sorted(listed))
        for name, size in sizes.items():
            if name in listed:
                check(listed[name].get("size") == size, "%s listed with %d bytes: %r" % (name, size, listed[name]))
        # put honours the test piece size: a file is stored in as many
        # pieces as it takes.
        for name, size in sizes.items():
            if name in listed and size > 0:
                pieces = -(-size // PIECE)
                check(listed[name].get("totalParts") == pieces,
                      "%s stored in %d pieces: %r" % (name, pieces, listed[name].get("totalParts")))

        dest = os.path.join(work, "dest")
        os.makedirs(dest)
        # What a get killed half way leaves: a part file nobody writes any
        # more. The next download into the folder removes it.
        stale = os.path.join(dest, ".grande.bin.k9x2m4p7q1w8z3.vantor-part")
        with open(stale, "wb") as f:
            f.write(b"meio arquivo")
        for name in sizes:
            out = os.path.join(dest, name)
            ok("b", "get", "/Cópias/" + name, out)
            check(os.path.exists(out) and filecmp.cmp(os.path.join(src, name), out, shallow=False),
                  "%s comes back byte for byte" % name)

        # Kept offline: the file comes down into the device's cache at once,
        # and unmarking lets it go.
        ok("b", "offline", "add", "/Cópias/grande.bin")
        marks = [line.split("\t") for line in ok("b", "offline", "ls").splitlines()]
        check(len(marks) == 1 and marks[0][2] == "grande.bin" and marks[0][3] == str(sizes["grande.bin"]),
              "offline ls shows the file held on the device: %r" % marks)
        ok("b", "offline", "rm", "/Cópias/grande.bin")
        check(ok("b", "offline", "ls").strip() == "", "unmarked: nothing listed")

        # A folder goes up with everything below it, as "Enviar pasta" does.
        tree = os.path.join(work, "Projeto")
        os.makedirs(os.path.join(tree, "docs", "vazia"))
        with open(os.path.join(tree, "leia-me.txt"), "wb") as f:
            f.write(b"ola")
        with open(os.path.join(tree, "docs", "plano.bin"), "wb") as f:
            f.write(rng.randbytes(PIECE + 5))
        ok("a", "put", tree, "/")
        check({i["name"] for i in json.loads(ok("b", "ls", "--json", "/Projeto") or "[]")} == {"leia-me.txt", "docs"},
              "the folder's files and subfolders are listed on the other device")
        check({i["name"] for i in json.loads(ok("b", "ls", "--json", "/Projeto/docs") or "[]")} == {"plano.bin", "vazia"},
              "and so is what lies deeper")
        plan = os.path.join(dest, "plano.bin")
        ok("b", "get", "/Projeto/docs/plano.bin", plan)
        check(filecmp.cmp(os.path.join(tree, "docs", "plano.bin"), plan, shallow=False), "a file deep inside comes back")
        os.remove(plan)

        # Every command is in the help.
        rc, _, err = run("b", "--help")
        check(rc == 0 and all(w in err for w in ("put", "get", "offline", "login", "purge")),
              "--help lists every command: %r" % err)

        # A missing file fails with its message and writes nothing.
        rc, _, err = run("b", "get", "/Cópias/nada.bin", os.path.join(dest, "nada.bin"))
        check(rc != 0 and err.strip(), "a missing file fails with a message")
        check(sorted(os.listdir(dest)) == sorted(sizes), "nothing else is left in the folder: %r" % os.listdir(dest))
        check(not os.path.exists(stale), "the part file of an earlier download was removed")
    finally:
        h.close()
    return h.result("transfers e2e: ok")


if __name__ == "__main__":
    sys.exit(main())
