# qk_fuzz(name QUELLEN <sources...> MODULE <modules...> [SAAT <files or folders...>]
#         [ERZEUGEN <script> <arguments...>])
#
# One fuzz target, built from the same sources in both builds:
# - with QK_FUZZ (clang) as a libFuzzer program for the long campaigns (fuzz/*/bauen.sh);
# - otherwise as a plain program whose main (fuzz/wiederholen.cpp) feeds every file under SAAT
#   once to LLVMFuzzerTestOneInput; ctest runs it as fuzz_<name> with the label "fuzz".
# QUELLEN are the target's own sources; MODULE names the modules it exercises, linked with their
# internals (<module>_intern) where a module has them. SAAT are seed files or folders. ERZEUGEN
# names a Python script and its arguments that writes further seeds made from the test data (the
# output folder is appended to the arguments); the build runs it and the replay reads that folder
# too. Seed folders are read when the test runs, so new seed files need no change here.

# In the fuzz build every module is compiled with libFuzzer's coverage and the sanitizers (through
# qk_optionen, which each module links), so the fuzzer is guided by and checks the modules' code,
# not only the target's. Assertions stay on whatever the build type.
if(QK_FUZZ)
  set(qk_fuzz_pruefungen -fsanitize=address,undefined -fno-sanitize-recover=all)
  target_compile_options(qk_optionen INTERFACE -O1 -g -UNDEBUG -fno-omit-frame-pointer
                         -fsanitize=fuzzer-no-link ${qk_fuzz_pruefungen})
  target_link_options(qk_optionen INTERFACE ${qk_fuzz_pruefungen})
endif()

function(qk_fuzz name)
  cmake_parse_arguments(F "" "" "QUELLEN;MODULE;SAAT;ERZEUGEN" ${ARGN})
  add_executable(${name} ${F_QUELLEN})
  foreach(modul IN LISTS F_MODULE)
    if(TARGET ${modul}_intern)
      target_link_libraries(${name} PRIVATE ${modul}_intern)
    else()
      target_link_libraries(${name} PRIVATE ${modul})
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE qk_version qk_optionen)
  if(QK_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
    return()
  endif()
  target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/fuzz/wiederholen.cpp")
  set(saat ${F_SAAT})
  if(F_ERZEUGEN)
    # Made at build time, again whenever the script or its input changes.
    set(erzeugt "${CMAKE_CURRENT_BINARY_DIR}/saat/${name}")
    list(POP_FRONT F_ERZEUGEN skript)
    set(eingaben "${skript}")
    foreach(argument IN LISTS F_ERZEUGEN)
      if(IS_DIRECTORY "${argument}")
        file(GLOB_RECURSE dateien CONFIGURE_DEPENDS "${argument}/*")
        list(APPEND eingaben ${dateien})
      elseif(EXISTS "${argument}")
        list(APPEND eingaben "${argument}")
      endif()
    endforeach()
    add_custom_command(
      OUTPUT "${erzeugt}.stempel"
      COMMAND ${CMAKE_COMMAND} -E rm -rf "${erzeugt}"
      COMMAND ${Python3_EXECUTABLE} "${skript}" ${F_ERZEUGEN} "${erzeugt}"
      COMMAND ${CMAKE_COMMAND} -E touch "${erzeugt}.stempel"
      DEPENDS ${eingaben}
      COMMENT "Seeds for ${name}"
      VERBATIM)
    add_custom_target(${name}_saat DEPENDS "${erzeugt}.stempel")
    add_dependencies(${name} ${name}_saat)
    list(APPEND saat "${erzeugt}")
  endif()
  add_test(NAME fuzz_${name} COMMAND ${name} ${saat})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
