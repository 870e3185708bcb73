#!/usr/bin/env python3
"""Makes the PNG fixtures of the watermark tests (standard library only).

Run from this folder: python3 erzeugen.py. Each hostile file is named after the fault it pins;
every one of them must give no logo layer and must not make the decoder allocate much.
"""
import math
import struct
import zlib


def chunk(art, daten, crc=None):
    if crc is None:
        crc = zlib.crc32(art + daten)
    return struct.pack(">I", len(daten)) + art + daten + struct.pack(">I", crc & 0xFFFFFFFF)


def ihdr(breite, hoehe, tiefe, farbtyp, interlace=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", breite, hoehe, tiefe, farbtyp, 0, 0, interlace))


SIGNATUR = b"\x89PNG\r\n\x1a\n"


def png_rgba(breite, hoehe, pixel):
    roh = b"".join(b"\x00" + bytes(pixel[y * breite * 4:(y + 1) * breite * 4]) for y in range(hoehe))
    return (SIGNATUR + ihdr(breite, hoehe, 8, 6) + chunk(b"IDAT", zlib.compress(roh, 9))
            + chunk(b"IEND", b""))


def logo():
    """A 64 x 64 logo: an orange ring with a soft edge on a transparent ground."""
    n = 64
    pixel = []
    for y in range(n):
        for x in range(n):
            r = math.hypot(x + 0.5 - n / 2, y + 0.5 - n / 2)
            deckung = max(0.0, min(1.0, 1.0 - abs(r - 22) / 8))
            pixel += [255, 140, 20, round(255 * deckung)]
    return png_rgba(n, n, pixel)


def gueltig_klein():
    return png_rgba(4, 4, [200, 10, 10, 255] * 16)


def main():
    with open("logo.png", "wb") as f:
        f.write(logo())
    gut = gueltig_klein()
    feindlich = {
        # IDAT cut in the middle: the image data ends early.
        "abgeschnitten.png": gut[: len(gut) - 20],
        # A header claiming 1,000,000 x 1,000,000 RGBA pixels behind a few bytes of data.
        "riesig_aus_wenig.png": SIGNATUR + ihdr(1000000, 1000000, 8, 6)
        + chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + chunk(b"IEND", b""),
        # IHDR whose checksum does not match.
        "ihdr_pruefsumme.png": SIGNATUR + ihdr(4, 4, 8, 6)[:-4] + b"\x00\x00\x00\x00"
        + gut[33:],
        # Width 0 in the header.
        "breite_null.png": SIGNATUR + ihdr(0, 4, 8, 6) + gut[33:],
        # A palette image without its palette.
        "palette_fehlt.png": SIGNATUR + ihdr(4, 4, 8, 3)
        + chunk(b"IDAT", zlib.compress(b"\x00\x00\x00\x00\x00" * 4)) + chunk(b"IEND", b""),
        # Image data that is not a zlib stream.
        "idat_kaputt.png": SIGNATUR + ihdr(4, 4, 8, 6) + chunk(b"IDAT", b"\xff" * 40)
        + chunk(b"IEND", b""),
        # The start of a JPEG file under a .png name.
        "jpeg_statt_png.png": bytes.fromhex("ffd8ffe000104a46494600010100000100010000ffd9"),
        # An iTXt chunk whose length field claims 1 GiB, 4 bytes of it present: libpng only
        # warns about the length and would allocate and clear the whole claimed size.
        "itxt_laenge_riesig.png": SIGNATUR + ihdr(9, 7, 1, 3) + chunk(b"PLTE", b"\x00\x5b\xb6\x35\x90\xeb")
        + struct.pack(">I", 0x40000000) + b"iTXtATxc",
        # Nothing but the signature.
        "nur_signatur.png": SIGNATUR,
    }
    for name, daten in feindlich.items():
        with open(name, "wb") as f:
            f.write(daten)


if __name__ == "__main__":
    main()
