#!/usr/bin/python3
"""readTags against mutagen: both read the same sample files from memory for
the same time in the same run; prints files per second and the ratio.

usage: bench/tags/run.py BENCH_TAGS_BINARY [SECONDS]
"""
import io
import json
import os
import subprocess
import sys
import tempfile
import time

import mutagen

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "formats-peers"))
import media_samples  # noqa: E402


def mutagen_rate(paths, seconds):
    blobs = []
    for p in paths:
        with open(p, "rb") as f:
            blobs.append(f.read())
    reads, start = 0, time.perf_counter()
    while True:
        for b in blobs:
            mutagen.File(io.BytesIO(b))
            reads += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return reads / elapsed


def main():
    binary = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
    with tempfile.TemporaryDirectory() as folder:
        paths = sorted(media_samples.make_all(folder))
        ours = json.loads(subprocess.run([binary, str(seconds), *paths], check=True, capture_output=True,
                                         text=True).stdout)["files_per_second"]
        theirs = mutagen_rate(paths, seconds)
    print(f"files: {', '.join(os.path.basename(p) for p in paths)}")
    print(f"readTags: {ours:,.0f} files/s")
    print(f"mutagen {mutagen.version_string}: {theirs:,.0f} files/s")
    print(f"ratio readTags/mutagen: {ours / theirs:.1f}x")


if __name__ == "__main__":
    main()
