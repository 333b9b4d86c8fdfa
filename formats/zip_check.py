#!/usr/bin/env python3
"""Checks an archive written by the ZIP writer with Python's own zipfile.

usage: zip_check.py ARCHIVE MANIFEST.json

The manifest lists what the archive must hold:
  {"zip64": bool,             # Zip64 end records expected
   "test_all": bool,          # also run testzip() over every entry
   "entries": [{"name", "size", "crc", "extra", "read"}]}
"extra" is the expected length of the central directory extra field; "read"
asks for the entry to be read back whole (which checks its CRC). Exits 1 with
a message on the first mismatch.
"""
import json
import struct
import sys
import zipfile


def fail(message):
    print(f"zip_check: {message}", file=sys.stderr)
    sys.exit(1)


def main():
    archive, manifest_path = sys.argv[1], sys.argv[2]
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)

    with open(archive, "rb") as raw:
        raw.seek(0, 2)
        end = raw.tell()
        raw.seek(end - 22)
        eocd = raw.read(22)
        if eocd[:4] != b"PK\x05\x06":
            fail("the archive does not end with an end-of-central-directory record")
        has_locator = False
        if end >= 42:
            raw.seek(end - 42)
            has_locator = raw.read(4) == b"PK\x06\x07"
        if has_locator != manifest["zip64"]:
            fail(f"Zip64 end records present: {has_locator}, expected {manifest['zip64']}")
        if has_locator:
            raw.seek(end - 42)
            _, disk, record_offset, disks = struct.unpack("<IIQI", raw.read(20))
            raw.seek(record_offset)
            if raw.read(4) != b"PK\x06\x06" or disk != 0 or disks != 1:
                fail("the Zip64 locator does not point at a Zip64 end record")

    with zipfile.ZipFile(archive) as zf:
        infos = zf.infolist()
        expected = manifest["entries"]
        if len(infos) != len(expected):
            fail(f"{len(infos)} entries, expected {len(expected)}")
        for info, want in zip(infos, expected):
            if info.filename != want["name"]:
                fail(f"name {info.filename!r}, expected {want['name']!r}")
            if info.compress_type != zipfile.ZIP_STORED:
                fail(f"{want['name']}: not stored")
            if info.flag_bits != 0x0808:
                fail(f"{want['name']}: flags {info.flag_bits:#06x}")
            if info.file_size != want["size"] or info.compress_size != want["size"]:
                fail(f"{want['name']}: size {info.file_size}, expected {want['size']}")
            if info.CRC != want["crc"]:
                fail(f"{want['name']}: CRC {info.CRC:#010x}, expected {want['crc']:#010x}")
            if len(info.extra) != want["extra"]:
                fail(f"{want['name']}: extra field of {len(info.extra)} bytes, expected {want['extra']}")
            if info.create_system != 3 or (info.external_attr >> 16) != 0o100664:
                fail(f"{want['name']}: attributes {info.create_system} {info.external_attr >> 16:o}")
            if want.get("read"):
                data = zf.read(info)  # raises on a CRC mismatch
                if len(data) != want["size"]:
                    fail(f"{want['name']}: read {len(data)} bytes")
        if manifest.get("test_all"):
            bad = zf.testzip()
            if bad is not None:
                fail(f"testzip reports {bad}")


if __name__ == "__main__":
    main()
