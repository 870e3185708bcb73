# Turns the built-in font into a C++ source with one constant byte array.
# Run as: cmake -DEINGABE=<font> -DAUSGABE=<cpp> -DSHA256=<hex> -P schrift_einbetten.cmake
# The checksum guards against a different font file slipping in: every layout number of the text
# layer depends on this exact file.
file(SHA256 "${EINGABE}" ist)
if(NOT ist STREQUAL SHA256)
  message(FATAL_ERROR "${EINGABE}: SHA-256 ${ist}, expected ${SHA256}")
endif()
file(READ "${EINGABE}" hex HEX)
string(LENGTH "${hex}" laenge)
math(EXPR bytes "${laenge} / 2")
# 32 bytes per line keep the generated file readable in a diff tool and quick to compile.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
set(zeile "")
foreach(i RANGE 1 32)
  string(APPEND zeile "0x..,")
endforeach()
string(REGEX REPLACE "(${zeile})" "\\1\n" hex "${hex}")
file(WRITE "${AUSGABE}.tmp"
  "// Generated from the built-in font file; do not edit.\n"
  "#include \"intern.h\"\n\n"
  "namespace wasserzeichen::intern {\n\n"
  "static const unsigned char schrift_bytes[${bytes}] = {\n${hex}\n};\n\n"
  "std::span<const unsigned char> schrift_daten() { return schrift_bytes; }\n\n"
  "} // namespace wasserzeichen::intern\n")
file(RENAME "${AUSGABE}.tmp" "${AUSGABE}")
