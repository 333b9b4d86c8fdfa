"""Small audio files for the cross-checks and the tag benchmark.

MPEG frames, MP4 boxes and FLAC blocks are written here byte by byte; the
tags are then written by mutagen, so the files our readers see are shaped by
an independent writer.
"""
import struct

from mutagen import id3
from mutagen.flac import FLAC, Picture
from mutagen.mp4 import MP4, MP4Cover

PNG = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489")
JPEG = bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffd9")


def mpeg_frames(count, header=b"\xff\xfb\x90\x00", size=417):
    """`count` MPEG-1 Layer III frames, 128 kbit/s, 44.1 kHz, stereo."""
    return (header + bytes(size - 4)) * count


def xing_frame(frames, magic=b"Xing"):
    body = bytearray(417)
    body[0:4] = b"\xff\xfb\x90\x00"
    body[36:48] = magic + struct.pack(">II", 1, frames)
    return bytes(body)


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def bare_m4a(seconds):
    mvhd = bytearray(100)
    mvhd[12:20] = struct.pack(">II", 1000, int(seconds * 1000))
    moov = box(b"moov", box(b"mvhd", bytes(mvhd)))
    return box(b"ftyp", b"M4A \x00\x00\x00\x00isomM4A ") + moov + box(b"mdat", bytes(2000))


def bare_flac(rate, samples):
    info = bytearray(34)
    info[0:4] = struct.pack(">HH", 4096, 4096)
    info[10] = rate >> 12 & 0xFF
    info[11] = rate >> 4 & 0xFF
    info[12] = (rate & 0xF) << 4 | (1 << 1)  # 2 channels
    info[13] = 0x70 | (samples >> 32 & 0xF)  # 16 bits per sample
    info[14:18] = struct.pack(">I", samples & 0xFFFFFFFF)
    block = bytes([0x80]) + len(info).to_bytes(3, "big") + bytes(info)
    return b"fLaC" + block + bytes(64)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_all(folder):
    """Writes the sample files into `folder`; returns {name: expected values}."""
    out = {}

    # ID3v2.3, UTF-16 text, APIC with a UTF-16 description, CBR audio, an ID3v1 tag.
    p = f"{folder}/v23_utf16.mp3"
    write(p, mpeg_frames(240) + b"TAG" + bytes(125))
    t = id3.ID3()
    t.add(id3.TIT2(encoding=1, text="Canção do Mar"))
    t.add(id3.TPE1(encoding=1, text="José & Ana"))
    t.add(id3.TPE2(encoding=1, text="Vários"))
    t.add(id3.TALB(encoding=1, text="Ondas"))
    t.add(id3.TRCK(encoding=1, text="7/12"))
    t.add(id3.TPOS(encoding=1, text="2/2"))
    t.add(id3.TYER(encoding=1, text="1998"))
    t.add(id3.TCON(encoding=1, text="(17)"))
    t.add(id3.COMM(encoding=1, lang="por", desc="", text="comentário"))
    t.add(id3.APIC(encoding=1, mime="image/png", type=3, desc="capa", data=PNG))
    t.save(p, v2_version=3, v1=1)  # keeps the ID3v1 tag written above
    out[p] = "mp3"

    # ID3v2.4, Latin-1 and UTF-8 text, Xing VBR header, a bare MIME type.
    p = f"{folder}/v24_latin1_xing.mp3"
    write(p, xing_frame(1000) + mpeg_frames(20))
    t = id3.ID3()
    t.add(id3.TIT2(encoding=0, text="Saudade"))
    t.add(id3.TPE1(encoding=3, text="Ñandú"))
    t.add(id3.TALB(encoding=0, text="Latin"))
    t.add(id3.TRCK(encoding=0, text="3"))
    t.add(id3.TDRC(encoding=3, text="2011-05-06"))
    t.add(id3.TCON(encoding=3, text="Bossa Nova"))
    t.add(id3.TXXX(encoding=3, desc="mood", text="calmo"))
    t.add(id3.APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=JPEG))
    t.save(p, v2_version=4, v1=0)
    out[p] = "mp3"

    # No tag at all: duration only (Info header from an encoder in CBR mode).
    p = f"{folder}/untagged_info.mp3"
    write(p, xing_frame(441, b"Info") + mpeg_frames(440))
    out[p] = "mp3"

    # VBRI header (another encoder's VBR frame count).
    p = f"{folder}/vbri.mp3"
    first = bytearray(417)
    first[0:4] = b"\xff\xfb\x90\x00"
    first[36:62] = b"VBRI" + struct.pack(">HHHIIHHHH", 1, 0, 75, 417 * 300, 300, 0, 1, 2, 1)
    write(p, bytes(first) + mpeg_frames(299))
    out[p] = "mp3"

    # MPEG-2 Layer III, 64 kbit/s, 22.05 kHz, mono, after a 2.3 tag.
    p = f"{folder}/mpeg2_mono.mp3"
    write(p, mpeg_frames(150, header=b"\xff\xf3\x80\xc0", size=208))
    t = id3.ID3()
    t.add(id3.TIT2(encoding=0, text="Meio"))
    t.save(p, v2_version=3)
    out[p] = "mp3"

    # MP4 item list with a PNG and a JPEG cover.
    p = f"{folder}/tagged.m4a"
    write(p, bare_m4a(61.5))
    m = MP4(p)
    m["\xa9nam"] = ["Rio Vermelho"]
    m["\xa9ART"] = ["Banda Aurora"]
    m["aART"] = ["Aurora"]
    m["\xa9alb"] = ["Margens"]
    m["\xa9day"] = ["2019-03-02T00:00:00Z"]
    m["\xa9gen"] = ["MPB"]
    m["trkn"] = [(4, 11)]
    m["disk"] = [(1, 2)]
    m["covr"] = [MP4Cover(PNG, imageformat=MP4Cover.FORMAT_PNG), MP4Cover(JPEG, imageformat=MP4Cover.FORMAT_JPEG)]
    m.save()
    out[p] = "mp4"

    # FLAC with Vorbis comments and two pictures.
    p = f"{folder}/tagged.flac"
    write(p, bare_flac(48000, 48000 * 200 + 24000))
    f = FLAC(p)
    f["TITLE"] = "Choro Nº 1"
    f["ARTIST"] = "Pixinguinha"
    f["ALBUMARTIST"] = "Vários"
    f["ALBUM"] = "Clássicos"
    f["TRACKNUMBER"] = "01"
    f["DISCNUMBER"] = "1"
    f["DATE"] = "1930"
    f["GENRE"] = "Choro"
    for data, mime in ((JPEG, "image/jpeg"), (PNG, "image/png")):
        pic = Picture()
        pic.type = 3
        pic.mime = mime
        pic.data = data
        f.add_picture(pic)
    f.save()
    out[p] = "flac"
    return out
