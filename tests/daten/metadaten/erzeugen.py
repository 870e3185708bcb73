#!/usr/bin/env python3
"""Writes the hostile segment lists that metadaten_test replays in every mode.

Each .seg file is one flag byte (ignored by the replay) followed by segments, each a marker
selector (n for APPn, 16 for COM), a 16-bit big-endian payload length and the payload; the same
form the fuzz target reads. Run from this folder: /usr/bin/python3 erzeugen.py"""
import struct

EXIF = b"Exif\0\0"
XMP = b"http://ns.adobe.com/xap/1.0/\0"
PS = b"Photoshop 3.0\0"


def seg(n, nutz):
    assert len(nutz) <= 0xFFFF
    return bytes([n]) + struct.pack(">H", len(nutz)) + nutz


def eintrag(tag, typ, anzahl, wert):
    return struct.pack("<HHII", tag, typ, anzahl, wert)


def tiff(ifd0_offset=8):
    return b"II*\0" + struct.pack("<I", ifd0_offset)


def schreiben(name, *segmente):
    with open(name, "wb") as f:
        f.write(b"\x0c" + b"".join(segmente))


# GPS points back to IFD0, the Exif IFD to itself and to IFD0: chains end at the depth limit.
ifd0 = struct.pack("<H", 4) + eintrag(0x0112, 3, 1, 1) + eintrag(0x8769, 4, 1, 62) + \
    eintrag(0x8825, 4, 1, 8) + eintrag(0x010F, 2, 40, 8) + struct.pack("<I", 0)
exif_ifd = struct.pack("<H", 3) + eintrag(0x8769, 4, 1, 62) + eintrag(0xA005, 4, 1, 8) + \
    eintrag(0x927C, 7, 100, 8) + struct.pack("<I", 62)
schreiben("exif-ifd-selbstbezug.seg", seg(1, EXIF + tiff() + ifd0 + exif_ifd))

# IFD0 claims 65535 entries in a short block: left as it is.
schreiben("exif-zaehler-ueber-ende.seg",
          seg(1, EXIF + tiff() + struct.pack("<H", 0xFFFF) + eintrag(0x8825, 4, 1, 8) + b"\0" * 8))

# Values whose offsets and sizes run past the block, and a sub-IFD far outside it.
ifd0 = struct.pack("<H", 4) + eintrag(0x010F, 2, 0xFFFFFFFF, 20) + eintrag(0x0110, 12, 0x20000000, 0xFFFFFFF0) + \
    eintrag(0x8825, 4, 1, 0xFFFFFFFF) + eintrag(0x8769, 4, 1, 0x7FFFFFFF) + struct.pack("<I", 0xFFFFFFFF)
schreiben("exif-wert-ueber-ende.seg", seg(1, EXIF + tiff() + ifd0 + b"\x55" * 16))

# IFD0 with thousands of Exif pointers to one Exif IFD of thousands of entries.
n0, n1 = 2600, 2700
exif_offset = 8 + 2 + 12 * n0 + 4
ifd0 = struct.pack("<H", n0) + b"".join(eintrag(0x8769, 4, 1, exif_offset) for _ in range(n0)) + b"\0" * 4
exif_ifd = struct.pack("<H", n1) + b"".join(
    eintrag(0x927C if i % 2 else 0x9003, 2, 30, exif_offset) for i in range(n1)) + b"\0" * 4
nutz = EXIF + tiff() + ifd0 + exif_ifd
schreiben("exif-viele-zeiger.seg", seg(1, nutz[:0xFFFF]))

# A Photoshop resource that claims 4 GB, one whose name runs past the end, and IPTC data whose
# dataset claims more than there is.
schreiben("photoshop-groesse-ueber-ende.seg",
          seg(13, PS + b"8BIM\x04\x04\0\0" + struct.pack(">I", 0xFFFFFFFF) + b"\x1c\x02\x74\x00\x05(c) A"),
          seg(13, PS + b"8BIM\x03\xed\0\0" + struct.pack(">I", 0xFFFFFFFF) + b"xy"))
schreiben("photoshop-name-ueber-ende.seg", seg(13, PS + b"8BIM\x04\x04\xff" + b"n" * 20))
schreiben("iptc-laenge-ueber-ende.seg",
          seg(13, PS + b"8BIM\x04\x04\0\0" + struct.pack(">I", 12) + b"\x1c\x02\x5a\xff\xff" + b"Berlin\0"))

# XMP: nested elements, of tags that never close, and of invalid UTF-8.
schreiben("xmp-tief-verschachtelt.seg",
          seg(1, XMP + b"<aux:Lens>" * 800 + b"</aux:Lens>" * 100))
schreiben("xmp-offene-tags.seg",
          seg(1, XMP + b"<exif:GPSA " * 800 + b" dc:rights=\"x"))
schreiben("xmp-ungueltiges-utf8.seg",
          seg(1, XMP + bytes(range(0x80, 0x100)) * 20 + b"<rdf:RDF>\xed\xa0\x80\xf4\x90</rdf:RDF>"))

# UTF-16 and UTF-32 packets: with and without byte-order marks, lone surrogates, an odd length,
# an XML declaration, and one whose UTF-8 form outgrows its segment.
def paket(text, kodierung):
    return XMP + text.encode(kodierung)


STADT = '<?xpacket begin="\ufeff"?><rdf:Description photoshop:City="K\u00f6ln" exif:Make="C"/><?xpacket end="w"?>'
schreiben("xmp-utf16.seg",
          seg(1, paket(STADT, "utf-16")), seg(1, paket(STADT, "utf-16-be")), seg(1, paket(STADT, "utf-16-le")),
          seg(1, paket(STADT, "utf-32")), seg(1, paket(STADT, "utf-32-be")),
          seg(1, XMP + b"\xfe\xff\x00<\xd8\x00\x00a\xdc\x00\x00"),
          seg(1, XMP + b"<\x00?\x00x\x00m\x00l\x00 \x00e\x00n\x00c\x00o\x00d\x00i\x00n\x00g\x00=\x00'\x00"),
          seg(1, XMP + ("<dc:rights>R</dc:rights>" + "\u4e2d" * 32000).encode("utf-16-le")[:0xFFFF - len(XMP)]))

# Photoshop resources holding Exif (a bare TIFF block with GPS, make and a thumbnail IFD) and XMP
# (UTF-16, and invalid bytes that triple when decoded).
ifd0 = struct.pack("<H", 3) + eintrag(0x010F, 2, 4, 0x0043) + eintrag(0x8825, 4, 1, 50) + \
    eintrag(0x0112, 3, 1, 6) + struct.pack("<I", 68)
gps = struct.pack("<H", 1) + eintrag(0x0002, 5, 3, 86) + struct.pack("<I", 0)
ifd1 = struct.pack("<H", 1) + eintrag(0x0110, 2, 3, 0x5431) + struct.pack("<I", 8)
tiff_block = tiff() + ifd0 + gps + ifd1 + b"\x01" * 24


def ressource(rid, daten, name=b""):
    feld = bytes([len(name)]) + name + (b"\0" if len(name) % 2 == 0 else b"")
    return b"8BIM" + struct.pack(">H", rid) + feld + struct.pack(">I", len(daten)) + daten + \
        (b"\0" if len(daten) % 2 else b"")


schreiben("photoshop-exif-xmp.seg",
          seg(13, PS + ressource(0x0404, b"\x1c\x02\x5a\x00\x04Bonn") + ressource(0x0422, tiff_block, b"Exif") +
              ressource(0x0424, STADT.encode("utf-16"))),
          seg(13, PS + ressource(0x0424, b"<dc:rights>R</dc:rights>" + b"\xff" * 30000) +
              ressource(0x0424, b"\xfe" * 30000)))

# Every marker with an empty payload.
schreiben("leere-segmente.seg", *(seg(n, b"") for n in range(17)))
