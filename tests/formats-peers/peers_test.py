#!/usr/bin/env python3
"""Cross-checks of the EXIF reader, the tag reader and the ID3 writer against
exiftool and mutagen, on files both sides read in the same run.

usage: peers_test.py FORMATS_PEER_TOOL MEDIA_TESTDATA_DIR
Exit 0 on agreement, 1 on a difference, 77 when a peer is missing.
"""
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def missing_peer(what):
    """A missing peer fails under CI (scripts/bootstrap installs both) and is
    a loud skip elsewhere, so a cross-check never passes without running."""
    if os.environ.get("CI") == "true":
        print(f"FAIL: {what} is not installed (scripts/bootstrap installs it)")
        sys.exit(1)
    print(f"SKIP: {what} is not installed: the peer cross-checks did NOT run (scripts/bootstrap installs it)")
    sys.exit(77)


try:
    import mutagen
    from mutagen import id3
    from mutagen.flac import FLAC
    from mutagen.mp4 import MP4
except ImportError:
    missing_peer("python3-mutagen")
if not shutil.which("exiftool"):
    missing_peer("exiftool (libimage-exiftool-perl)")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_samples  # noqa: E402

TOOL, MEDIA = sys.argv[1], sys.argv[2]
failures = []


def check(what, ours, theirs, tolerance=0.0):
    same = ours == theirs
    if not same and isinstance(ours, (int, float)) and isinstance(theirs, (int, float)):
        same = abs(ours - theirs) <= tolerance
    if not same:
        failures.append(f"{what}: ours={ours!r} peer={theirs!r}")


def tool(*args):
    return json.loads(subprocess.run([TOOL, *args], check=True, capture_output=True, text=True).stdout)


def round_half_up(x, scale):
    return math.floor(x * scale + 0.5) / scale


# ---------------------------------------------------------------- EXIF
def exif_expected(info):
    """The EXIF record from exiftool's reading (-n), under the same rules."""
    want = {}
    now_ms = time.time() * 1000
    date = next((info[k] for k in ("DateTimeOriginal", "CreateDate", "ModifyDate") if str(info.get(k, "")).strip()), "")
    m = re.match(r"(\d{4}):(\d{2}):(\d{2})[ T](\d{2}):(\d{2}):(\d{2})", str(date))
    if m and m.group(1) != "0000":
        y, mo, d, h, mi, s = map(int, m.groups())
        try:
            ms = int(time.mktime((y, mo, d, h, mi, s, 0, 0, -1))) * 1000
            if 0 < ms < now_ms + 86_400_000:
                want["taken"] = ms
        except (OverflowError, ValueError):
            pass
    for key, name in (("Make", "make"), ("Model", "model")):
        if str(info.get(key, "")).strip():
            want[name] = str(info[key]).strip()
    for key, name, scale in (("FNumber", "fnumber", 10), ("ExposureTime", "exposure", None),
                             ("ISO", "iso", None), ("FocalLength", "focal", 10)):
        v = info.get(key)
        if isinstance(v, (int, float)) and v != 0:
            want[name] = round_half_up(v, scale) if scale else v
    w, h = info.get("ExifImageWidth"), info.get("ExifImageHeight")
    if w and h:
        want["width"], want["height"] = w, h
    lat, lon = info.get("GPSLatitude"), info.get("GPSLongitude")
    if isinstance(lat, (int, float)) and isinstance(lon, (int, float)) and not (lat == 0 and lon == 0) \
            and abs(lat) <= 90 and abs(lon) <= 180:
        want["geo"] = [round_half_up(lat, 1e5), round_half_up(lon, 1e5)]
    return want


def check_exif(folder):
    subprocess.run(["sh", f"{MEDIA}/make_exif_fixtures.sh", folder], check=True)
    files = sorted(f for f in os.listdir(folder) if f.endswith(".jpg"))
    infos = json.loads(subprocess.run(["exiftool", "-j", "-n", *[f"{folder}/{f}" for f in files]],
                                      check=True, capture_output=True, text=True).stdout)
    for info in infos:
        path = info["SourceFile"]
        ours, want = tool("exif", path), exif_expected(info)
        name = os.path.basename(path)
        check(f"{name} fields", sorted(ours), sorted(want))
        for key in set(ours) & set(want):
            if key == "geo":
                for i in range(2):
                    check(f"{name} geo[{i}]", ours[key][i], want[key][i], 1.5e-5)
            else:
                check(f"{name} {key}", ours[key], want[key], 1e-9)
    return len(infos)


# ---------------------------------------------------------------- tags
def leading_int(text):
    m = re.match(r"\s*[+-]?\d+", text or "")
    return int(m.group()) if m and int(m.group()) > 0 else None


def id3_text(tags, frame):
    f = tags.get(frame)
    return str(f.text[0]).strip() if f and f.text and str(f.text[0]).strip() else None


def mp3_expected(path):
    f = mutagen.File(path)
    want = {"duration": f.info.length}
    t = f.tags
    if t is None:
        return want, 0.0
    for frame, key in (("TIT2", "title"), ("TPE1", "artist"), ("TPE2", "albumArtist"), ("TALB", "album")):
        if id3_text(t, frame):
            want[key] = id3_text(t, frame)
    for frame, key in (("TRCK", "track"), ("TPOS", "disc")):
        if leading_int(id3_text(t, frame)):
            want[key] = leading_int(id3_text(t, frame))
    if id3_text(t, "TDRC"):
        want["year"] = leading_int(id3_text(t, "TDRC")[:4])
    if t.get("TCON"):
        want["genre"] = t["TCON"].genres[0]
    pics = t.getall("APIC")
    if pics:
        mime = pics[0].mime or "image/jpeg"
        want["cover"] = {"mime": mime if "/" in mime else "image/" + mime.lower(), "data": pics[0].data.hex()}
    # The estimate counts an ID3v1 tag as audio; mutagen does not.
    return want, 128 * 8 / 128000 + 1e-9


def mp4_expected(path, seconds):
    t = MP4(path).tags
    want = {"duration": seconds}
    for atom, key in (("\xa9nam", "title"), ("\xa9ART", "artist"), ("aART", "albumArtist"),
                      ("\xa9alb", "album"), ("\xa9gen", "genre")):
        if atom in t:
            want[key] = t[atom][0].strip()
    if "\xa9day" in t:
        want["year"] = leading_int(t["\xa9day"][0][:4])
    if "trkn" in t:
        want["track"] = t["trkn"][0][0]
    if "disk" in t:
        want["disc"] = t["disk"][0][0]
    if "covr" in t:
        c = t["covr"][0]
        want["cover"] = {"mime": "image/png" if c.imageformat == c.FORMAT_PNG else "image/jpeg", "data": bytes(c).hex()}
    return want, 1e-9


def flac_expected(path):
    f = FLAC(path)
    want = {"duration": f.info.length}
    for tag, key in (("title", "title"), ("artist", "artist"), ("albumartist", "albumArtist"),
                     ("album", "album"), ("genre", "genre")):
        if tag in f.tags:
            want[key] = f.tags[tag][0 if tag == "artist" else -1].strip()
    for tag, key in (("tracknumber", "track"), ("discnumber", "disc")):
        if tag in f.tags:
            want[key] = leading_int(f.tags[tag][-1])
    if "date" in f.tags:
        want["year"] = leading_int(f.tags["date"][-1][:4])
    if f.pictures:
        want["cover"] = {"mime": f.pictures[0].mime, "data": f.pictures[0].data.hex()}
    return want, 1e-9


def check_tags(folder):
    samples = media_samples.make_all(folder)
    for path, kind in samples.items():
        if kind == "mp3":
            want, tolerance = mp3_expected(path)
        elif kind == "mp4":
            want, tolerance = mp4_expected(path, 61.5)
        else:
            want, tolerance = flac_expected(path)
        ours = tool("tags", path)
        name = os.path.basename(path)
        check(f"{name} fields", sorted(ours), sorted(want))
        for key in set(ours) & set(want):
            check(f"{name} {key}", ours[key], want[key], tolerance if key == "duration" else 0)
    return len(samples)


# ---------------------------------------------------------------- writeId3
def tag_layout(data):
    """(version, frames as (id, flags, body), padding length, tag end) of an ID3v2.3/2.4 tag."""
    version = data[3]
    size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
    end, pos, frames = 10 + size, 10, []
    while pos + 10 <= end and data[pos] != 0:
        raw = data[pos + 4:pos + 8]
        n = ((raw[0] << 21) | (raw[1] << 14) | (raw[2] << 7) | raw[3]) if version == 4 else int.from_bytes(raw, "big")
        frames.append((data[pos:pos + 4], data[pos + 8:pos + 10], data[pos + 10:pos + 10 + n]))
        pos += 10 + n
    padding = data[pos:end]
    assert padding == bytes(len(padding)), "padding must be zero bytes"
    return version, frames, len(padding), end


def check_write(folder):
    cases = 0
    # A 2.4 file ending in an ID3v1 tag: edit some fields, empty the album.
    src = f"{folder}/v24_latin1_xing.mp3"
    with open(src, "rb") as f:
        original = f.read() + b"TAG" + b"v1 title".ljust(125, b"\0")
    src_v1 = f"{folder}/with_v1.mp3"
    with open(src_v1, "wb") as f:
        f.write(original)
    _, old_frames, _, old_end = tag_layout(original)
    audio = original[old_end:-128]
    before = id3.ID3(src_v1)

    out = f"{folder}/rewritten.mp3"
    tool("write", src_v1, out, "title=Novo título", "album=", "year=2020", "track=5", "genre=Jazz")
    after = id3.ID3(out)
    with open(out, "rb") as f:
        written = f.read()
    version, frames, padding, end = tag_layout(written)
    check("rewrite version", after.version[:2], (2, 4))
    check("rewrite title", str(after["TIT2"]), "Novo título")
    check("rewrite album removed", "TALB" in after, False)
    check("rewrite year", str(after["TDRC"]), "2020")
    check("rewrite track", str(after["TRCK"]), "5")
    check("rewrite genre", after["TCON"].genres, ["Jazz"])
    for key in ("TPE1", "TXXX:mood", "APIC:"):
        check(f"rewrite kept {key}", after[key] == before[key], True)
    kept = [f for f in old_frames if f[0] not in (b"TIT2", b"TALB", b"TDRC", b"TRCK", b"TCON")]
    check("rewrite kept frames byte for byte", [f for f in frames if f in kept], kept)
    check("rewrite padding", padding, 1024)
    check("rewrite audio unchanged", written[end:] == audio, True)
    check("rewrite drops ID3v1", written.endswith(original[-128:]), False)
    cases += 1

    # An untagged file gets a 2.3 tag with UTF-16 text that mutagen reads back.
    src = f"{folder}/untagged_info.mp3"
    out = f"{folder}/new_tag.mp3"
    tool("write", src, out, "title=Ação 💙", "artist=Zé", "album=Álbum", "albumArtist=Vários", "track=3",
         "disc=1", "year=1999", "genre=Forró")
    t = id3.ID3(out)
    check("new tag version", t.version[:2], (2, 3))
    for frame, value in (("TIT2", "Ação 💙"), ("TPE1", "Zé"), ("TALB", "Álbum"), ("TPE2", "Vários"),
                         ("TRCK", "3"), ("TPOS", "1"), ("TCON", "Forró")):
        check(f"new tag {frame}", str(t[frame]), value)
        check(f"new tag {frame} encoding", int(t[frame].encoding), 1)
    check("new tag year", str(t["TDRC"]), "1999")
    with open(out, "rb") as f:
        written = f.read()
    with open(src, "rb") as f:
        check("new tag audio unchanged", written[tag_layout(written)[3]:] == f.read(), True)
    check("new tag padding", tag_layout(written)[2], 1024)
    check("new tag reads back in ours", tool("tags", out).get("title"), "Ação 💙")
    cases += 1
    return cases


def main():
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(f"{folder}/exif")
        os.makedirs(f"{folder}/audio")
        n_exif = check_exif(f"{folder}/exif")
        n_tags = check_tags(f"{folder}/audio")
        n_write = check_write(f"{folder}/audio")
    for f in failures:
        print("DIFFERENCE", f)
    print(f"{n_exif} EXIF files, {n_tags} tagged files, {n_write} rewrites; {len(failures)} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
