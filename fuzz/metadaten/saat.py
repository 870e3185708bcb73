#!/usr/bin/env python3
"""Turns the APPn and COM segments of JPEG photos into seed inputs of anwenden_fuzz:
one seed per photo and mode. Usage: saat.py <photo folder> <corpus folder>"""
import os
import sys


def segmente(daten):
    i = 2
    while i + 4 <= len(daten) and daten[i] == 0xFF:
        marker = daten[i + 1]
        if marker == 0xFF:
            i += 1
            continue
        if marker in (0xD8, 0x01) or 0xD0 <= marker <= 0xD7:
            i += 2
            continue
        laenge = int.from_bytes(daten[i + 2:i + 4], "big")
        if marker == 0xDA or laenge < 2:
            break
        if 0xE0 <= marker <= 0xEF or marker == 0xFE:
            yield marker, daten[i + 4:i + 2 + laenge]
        i += 2 + laenge


def main():
    quelle, ziel = sys.argv[1], sys.argv[2]
    os.makedirs(ziel, exist_ok=True)
    for name in sorted(os.listdir(quelle)):
        if not name.endswith(".jpg"):
            continue
        with open(os.path.join(quelle, name), "rb") as f:
            daten = f.read()
        rumpf = bytearray()
        for marker, nutz in segmente(daten):
            rumpf.append(16 if marker == 0xFE else marker - 0xE0)
            rumpf += len(nutz).to_bytes(2, "big") + nutz
        for modus in range(4):
            with open(os.path.join(ziel, f"{name}.{modus}"), "wb") as f:
                f.write(bytes([modus | 12]) + rumpf)


if __name__ == "__main__":
    main()
