#!/usr/bin/env bash
# Writes the hand-made JPEG fixtures of this folder, byte by byte, from the pieces below.
# Each file is a few hundred bytes at most and named after what it exercises.
# Usage: tests/daten/jpeg/erzeugen.sh   (writes next to itself)
set -euo pipefail
cd "$(dirname "$0")"

# hex "ff d8 ..." writes the bytes given as hex pairs (spaces ignored).
hex() { printf "$(printf '%s' "$*" | tr -d ' \n' | sed 's/../\\x&/g')"; }
einsen() { local i; for ((i = 0; i < $1; i++)); do printf '01 '; done; }

SOI="ff d8"
EOI="ff d9"
DQT="ff db 00 43 00 $(einsen 64)"                    # table 0, all ones
# Huffman tables with a single one-bit code for symbol 0: DC category 0, AC end of block.
DHT="ff c4 00 14 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
     ff c4 00 14 10 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
SOF_GRAU="ff c0 00 0b 08 00 08 00 08 01 01 11 00"       # 8 x 8, one component
SOS_GRAU="ff da 00 08 01 01 00 00 3f 00"
DATEN_GRAU="3f"                                         # DC 0, EOB, padding ones

# 8 x 8 gray, flat: the smallest complete image.
hex "$SOI $DQT $SOF_GRAU $DHT $SOS_GRAU $DATEN_GRAU $EOI" > klein-grau.jpg

# Tables and an end of image, no frame: a header without an image.
hex "$SOI $DQT $DHT $EOI" > nur-tabellen.jpg

# Frame header, then the data ends before any scan.
hex "$SOI $DQT $SOF_GRAU $DHT" > ende-vor-scan.jpg

# A scan header and no entropy-coded data at all: the codec fills the image.
hex "$SOI $DQT $SOF_GRAU $DHT $SOS_GRAU" > scan-ohne-daten.jpg

# An APP0 segment (not kept, so skipped) whose length runs far past the end of the data.
hex "$SOI ff e0 ff ff 4a 46 49 46 00 01 02 00 00 01" > app0-laenge-ueber-ende.jpg

# A quantisation table with id 5 (only 0..3 exist).
hex "$SOI ff db 00 43 05 $(einsen 64) $SOF_GRAU $DHT $SOS_GRAU $DATEN_GRAU $EOI" > dqt-kennung-5.jpg

# A frame header with no components.
hex "$SOI $DQT ff c0 00 08 08 00 08 00 08 00 $DHT $SOS_GRAU $DATEN_GRAU $EOI" > rahmen-ohne-komponenten.jpg

# A progressive frame whose first scan asks for coefficients 5 to 2: the header is fine, the
# codec gives up when decoding starts.
hex "$SOI $DQT ff c2 00 0b 08 00 08 00 08 01 01 11 00 $DHT ff da 00 08 01 01 00 05 02 00
     $DATEN_GRAU $EOI" > progressiv-spektrum-verkehrt.jpg

# Two components: no colour space the codec can turn into RGB.
hex "$SOI $DQT ff c0 00 0e 08 00 08 00 08 02 01 11 00 02 11 00 $DHT
     ff da 00 0a 02 01 00 02 00 00 3f 00 0f $EOI" > zwei-komponenten.jpg

# Four components without an Adobe segment (CMYK) and with Adobe transform 2 (YCCK).
SOF_VIER="ff c0 00 14 08 00 08 00 08 04 01 11 00 02 11 00 03 11 00 04 11 00"
SOS_VIER="ff da 00 0e 04 01 00 02 00 03 00 04 00 00 3f 00 00"
hex "$SOI $DQT $SOF_VIER $DHT $SOS_VIER $EOI" > cmyk.jpg
hex "$SOI ff ee 00 0e 41 64 6f 62 65 00 64 00 00 00 00 02 $DQT $SOF_VIER $DHT $SOS_VIER $EOI" > ycck.jpg

# A few hundred bytes that declare a frame of 65,500 x 65,500 pixels.
hex "$SOI $DQT ff c0 00 0b 08 ff dc ff dc 01 01 11 00 $DHT $SOS_GRAU $DATEN_GRAU $EOI" > riesiger-rahmen.jpg

# A fill byte before the quantisation table: the codec skips it, the quality walk stops there.
hex "$SOI ff $DQT $SOF_GRAU $DHT $SOS_GRAU $DATEN_GRAU $EOI" > fuellbyte-vor-dqt.jpg

# Progressive 8 x 8 gray with a DC scan and then empty AC scans: 500 scans in all are read,
# 501 are refused (each scan passes over the whole image, so many empty ones cost minutes on a
# large frame).
SOF_PROG="ff c2 00 0b 08 00 08 00 08 01 01 11 00"
DC_SCAN="ff da 00 08 01 01 00 00 00 00 3f"
AC_SCAN="ff da 00 08 01 01 00 01 3f 00 3f"
viele_scans() { # total number of scans
  local i scans=""
  for ((i = 1; i < $1; i++)); do scans+="$AC_SCAN "; done
  hex "$SOI $DQT $SOF_PROG $DHT $DC_SCAN $scans $EOI"
}
viele_scans 500 > progressiv-500-scans.jpg
viele_scans 501 > progressiv-501-scans.jpg
