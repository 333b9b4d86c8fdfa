#!/usr/bin/env python3
"""Fails when a source file includes a header from above its own layer, or
from a later room of its own layer (the engine's rooms).

CMake refuses a library that links a higher layer or room, but a header-only
use slips past the linker; this check reads the #include lines instead.
Tests (x_test.cc, x_fuzz.cc) may include any room of their own layer, since
a room's tests may drive it through the rooms above, but still no higher
layer.

    include_rule_test.py ROOT      check the tree at ROOT
    include_rule_test.py --self    check the checker on built-in cases
"""
import pathlib
import re
import sys

# Lowest first, as in the top CMakeLists.txt (VANTOR_LAYERS, VANTOR_ROOMS_engine).
LAYERS = ("base", "formats", "telegram", "tgemu", "engine", "photos", "media", "private", "demo", "services", "bridge",
          "host", "cli")
ROOMS = {"engine": ("model", "account", "transfer", "view", "sync")}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([a-z_]+)/([a-z_]+)?', re.M)


def place(parts):
    """(layer index, room index or None) of a path given as its parts."""
    layer = parts[0]
    if layer not in LAYERS:
        return None
    rooms = ROOMS.get(layer)
    room = rooms.index(parts[1]) if rooms and len(parts) > 2 and parts[1] in rooms else None
    return LAYERS.index(layer), room


def problems_in(rel, text):
    """Yields the offending include targets of the file at `rel` (parts)."""
    mine = place(rel)
    if mine is None:
        return
    is_test = rel[-1].endswith(("_test.cc", "_fuzz.cc"))
    for m in INCLUDE.finditer(text):
        layer, sub = m.group(1), m.group(2)
        if layer not in LAYERS:
            continue
        theirs = place((layer, sub or "", "x.h"))
        if theirs[0] > mine[0]:
            yield f"{layer}/{sub or ''}"
        elif theirs[0] == mine[0] and not is_test and mine[1] is not None:
            if theirs[1] is None or theirs[1] > mine[1]:
                yield f"{layer}/{sub or ''}"


def self_check():
    cases = [
        (("engine", "model", "a.cc"), '#include "engine/model/b.h"', 0),
        (("engine", "model", "a.cc"), '#include "engine/sync/drive.h"', 1),
        (("engine", "model", "a.cc"), '#include "bridge/x.h"', 1),
        (("engine", "model", "a_test.cc"), '#include "engine/sync/drive.h"', 0),
        (("engine", "sync", "a.cc"), '#include "engine/model/b.h"\n#include "tgemu/w.h"', 0),
        (("engine", "view", "a.h"), '#include "engine/drive_item.h"', 1),
        (("base", "a.cc"), '#include "engine/model/b.h"', 1),
        (("bridge", "a.cc"), '#include "services/u.h"\n#include <vector>', 0),
        (("demo", "a_test.cc"), '#include "bridge/x.h"', 1),
    ]
    bad = []
    for rel, text, want in cases:
        got = len(list(problems_in(rel, text)))
        if got != want:
            bad.append(f"checker case wrong (want {want}, got {got}): {'/'.join(rel)}: {text!r}")
    for b in bad:
        print(b)
    return not bad


def main():
    if sys.argv[1:] == ["--self"]:
        return 0 if self_check() else 1
    root = pathlib.Path(sys.argv[1])
    problems = []
    for layer in LAYERS:
        for path in sorted((root / layer).rglob("*")):
            if path.suffix in (".cc", ".h") and "node_modules" not in path.parts:
                rel = path.relative_to(root).parts
                for target in problems_in(rel, path.read_text(errors="replace")):
                    problems.append(f"{'/'.join(rel)}: includes {target}, which is above it")
    for p in problems:
        print(p)
    if problems:
        print("a layer uses only the layers below it, an engine room only the rooms below it (docs/ARCHITECTURE.md)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
