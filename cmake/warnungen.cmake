# One warning list for every target of the project.
add_library(qk_optionen INTERFACE)
target_compile_options(qk_optionen INTERFACE -Wall -Wextra -Wnon-virtual-dtor
                       -Wimplicit-fallthrough -Wvla)
# clang (the fuzz build) has no -Wshadow=local.
target_compile_options(qk_optionen INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
if(QK_WERROR)
  target_compile_options(qk_optionen INTERFACE -Werror)
endif()
if(QK_SANITIZE)
  target_compile_options(qk_optionen INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(qk_optionen INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(QK_TSAN)
  target_compile_options(qk_optionen INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(qk_optionen INTERFACE -fsanitize=thread)
endif()

# Modules whose own code is also checked for conversions that may change the sign. An int that
# turns into a huge size_t is how a negative size becomes an out-of-bounds copy, so modules join
# this list once they are clean.
set(QK_VORZEICHEN_GEPRUEFT auftrag groesse jpeg metadaten plattform ssimulacra2 suche text wasserzeichen)

# The same check for every target a test or benchmark folder declares after this call. Tests
# compute offsets into the same buffers as the code they check, so a sign slip there hides a
# fault instead of finding one.
function(qk_vorzeichen_pruefen)
  add_compile_options(-Wsign-conversion)
endfunction()

# qk_modul(name SOURCES... [DEPS ...]): one library per module. The module exports only its
# include/<name>/ folder and keeps the rest private; its tests reach the internals through the
# target <name>_intern. (EIGENE_SCHNITTSTELLE, once the opt-in for this layout, is still accepted.)
function(qk_modul name)
  cmake_parse_arguments(M "EIGENE_SCHNITTSTELLE" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC include PRIVATE .)
  add_library(${name}_intern INTERFACE)
  target_link_libraries(${name}_intern INTERFACE ${name})
  target_include_directories(${name}_intern INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE qk_optionen)
  if(name IN_LIST QK_VORZEICHEN_GEPRUEFT)
    target_compile_options(${name} PRIVATE -Wsign-conversion)
  endif()
endfunction()
