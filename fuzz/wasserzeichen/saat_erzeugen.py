#!/usr/bin/env python3
"""Writes the seed corpora of the watermark fuzzers into saat/logo and saat/text.

Logo seeds: one small PNG per colour type and bit depth, plain and Adam7-interlaced, with tRNS
where the colour type allows it. Each seed starts with the fuzzer's pixel-size byte.
"""
import os
import struct
import zlib

KANAELE = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
TIEFEN = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}


def chunk(art, daten):
    return struct.pack(">I", len(daten)) + art + daten + struct.pack(">I", zlib.crc32(art + daten))


def zeilen(breite, hoehe, bits, muster):
    bytes_pro_zeile = (breite * bits + 7) // 8
    roh = b""
    for y in range(hoehe):
        roh += bytes([y % 5]) + bytes((muster * (x + 3 * y)) % 256 for x in range(bytes_pro_zeile))
    return roh


def adam7(breite, hoehe, bits, muster):
    roh = b""
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
        w = (breite - x0 + dx - 1) // dx
        h = (hoehe - y0 + dy - 1) // dy
        if w > 0 and h > 0:
            roh += zeilen(w, h, bits, muster)
    return roh


def png(breite, hoehe, tiefe, farbtyp, interlace):
    bits = tiefe * KANAELE[farbtyp]
    roh = adam7(breite, hoehe, bits, 37) if interlace else zeilen(breite, hoehe, bits, 37)
    teile = [b"\x89PNG\r\n\x1a\n",
             chunk(b"IHDR", struct.pack(">IIBBBBB", breite, hoehe, tiefe, farbtyp, 0, 0, interlace))]
    if farbtyp == 3:
        eintraege = 1 << min(tiefe, 4)
        teile.append(chunk(b"PLTE", bytes((i * 53 + k * 91) % 256 for i in range(eintraege) for k in range(3))))
        teile.append(chunk(b"tRNS", bytes((i * 97) % 256 for i in range(eintraege // 2))))
    elif farbtyp == 0:
        teile.append(chunk(b"tRNS", struct.pack(">H", 1)))
    elif farbtyp == 2:
        teile.append(chunk(b"tRNS", struct.pack(">HHH", 1, 2, 3)))
    teile.append(chunk(b"IDAT", zlib.compress(roh, 9)))
    teile.append(chunk(b"IEND", b""))
    return b"".join(teile)


def main():
    hier = os.path.dirname(os.path.abspath(__file__))
    logo = os.path.join(hier, "saat", "logo")
    text = os.path.join(hier, "saat", "text")
    os.makedirs(logo, exist_ok=True)
    os.makedirs(text, exist_ok=True)
    for farbtyp, tiefen in TIEFEN.items():
        for tiefe in tiefen:
            for interlace in (0, 1):
                name = f"typ{farbtyp}_tiefe{tiefe}_il{interlace}.png"
                with open(os.path.join(logo, name), "wb") as f:
                    f.write(bytes([20]) + png(9, 7, tiefe, farbtyp, interlace))
    texte = ["Foto", "AV", "  QUORVanta 2026  ", "a\tb\nc", "\u4e2d\U0001F600", "\u00e4\u00f6\u00fc \u00a9", "\u3000x\u2028"]
    for i, t in enumerate(texte):
        with open(os.path.join(text, f"text{i}"), "wb") as f:
            f.write(bytes([0x80 | (20 + 5 * i)]) + t.encode("utf-8"))


if __name__ == "__main__":
    main()
