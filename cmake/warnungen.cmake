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

# The same check for every target a test or benchmark folder declares after this call. Tests
# compute offsets into the same buffers as the code they check, so a sign slip there hides a
# fault instead of finding one.
function(qk_vorzeichen_pruefen)
  add_compile_options(-Wsign-conversion)
endfunction()

# qk_modul(name SOURCES... [PUBLIC_DEPS ...] [DEPS ...]): one library per module. The module
# exports only its include/<name>/ folder and keeps the rest private; its tests reach the
# internals through the target <name>_intern. PUBLIC_DEPS are the libraries its public headers
# include, and only they reach a dependent's compile line; DEPS are those its own code uses
# besides (private headers included, so <name>_intern carries them). Its code is also checked for
# conversions that may change the sign: an int that turns into a huge size_t is how a negative
# size becomes an out-of-bounds copy.
function(qk_modul name)
  cmake_parse_arguments(M "" "" "SOURCES;PUBLIC_DEPS;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC include PRIVATE .)
  target_link_libraries(${name} PUBLIC ${M_PUBLIC_DEPS} PRIVATE ${M_DEPS} qk_optionen)
  target_compile_options(${name} PRIVATE -Wsign-conversion)
  add_library(${name}_intern INTERFACE)
  target_link_libraries(${name}_intern INTERFACE ${name} ${M_DEPS})
  target_include_directories(${name}_intern INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
