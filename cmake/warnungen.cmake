# One warning list for every target of the project.
add_library(qk_optionen INTERFACE)
target_compile_options(qk_optionen INTERFACE -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor)
if(QK_WERROR)
  target_compile_options(qk_optionen INTERFACE -Werror)
endif()
if(QK_SANITIZE)
  target_compile_options(qk_optionen INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(qk_optionen INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# qk_modul(name SOURCES... [DEPS ...]): one library per module, its header beside its sources.
function(qk_modul name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE qk_optionen)
endfunction()
