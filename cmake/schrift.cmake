# The built-in font of the watermark: the one place for its file and checksum. It is compiled into
# the watermark module, which the fuzz targets link; the checksum is verified when the source is made.
set(QK_SCHRIFT "${CMAKE_SOURCE_DIR}/assets/DejaVuSans-Bold.ttf")
set(QK_SCHRIFT_SHA256 0d977336a6d5fba34eab8e3199eb218327161b5143749f802982c2bc34df0c96)
file(SHA256 "${QK_SCHRIFT}" qk_schrift_ist)
if(NOT qk_schrift_ist STREQUAL QK_SCHRIFT_SHA256)
  message(FATAL_ERROR "${QK_SCHRIFT} is not DejaVu Sans Bold 2.37 (SHA-256 ${qk_schrift_ist})")
endif()

# qk_schrift_einbetten(<cpp>): a rule, in the calling folder, that writes the font as a C++ source.
# Only the watermark module compiles it; a second target compiling the same output would run its
# own copy of the rule, and parallel builds would write the file at the same time.
function(qk_schrift_einbetten ausgabe)
  set(skript "${CMAKE_SOURCE_DIR}/src/wasserzeichen/schrift_einbetten.cmake")
  add_custom_command(
    OUTPUT "${ausgabe}"
    COMMAND ${CMAKE_COMMAND} -DEINGABE=${QK_SCHRIFT} -DAUSGABE=${ausgabe} -DSHA256=${QK_SCHRIFT_SHA256}
            -P "${skript}"
    DEPENDS "${QK_SCHRIFT}" "${skript}"
    COMMENT "Embedding the built-in font"
    VERBATIM)
endfunction()
