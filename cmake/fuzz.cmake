# qk_fuzz(name QUELLEN <sources...> [MODULE <modules...>] [LIBS <libraries...>]
#         [SAAT <files or folders...>] [ERZEUGEN <script> <arguments...>])
#
# One fuzz target, built from the same sources in both builds:
# - with QK_FUZZ (clang) as a libFuzzer program for the long campaigns (fuzz/*/bauen.sh);
# - otherwise as a plain program whose main (fuzz/wiederholen.cpp) feeds every file under SAAT
#   once to LLVMFuzzerTestOneInput; ctest runs it as fuzz_<name> with the label "fuzz".
# QUELLEN are the target and the module sources it exercises (compiled into the target, so that
# the fuzzer sees the code with its instrumentation); MODULE names the modules whose headers it
# includes, public and internal (<module>_intern); LIBS are the libraries those sources need.
# ERZEUGEN names a Python script and its arguments that writes further seeds made from the test
# data (the output folder is appended to the arguments); the build runs it and the replay reads
# that folder too. Seed folders are read when the test runs, so new seed files need no change here.
function(qk_fuzz name)
  cmake_parse_arguments(F "" "" "QUELLEN;MODULE;LIBS;SAAT;ERZEUGEN" ${ARGN})
  add_executable(${name} ${F_QUELLEN})
  foreach(modul IN LISTS F_MODULE)
    if(TARGET ${modul}_intern)
      target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${modul}_intern,INTERFACE_INCLUDE_DIRECTORIES>)
    endif()
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${modul},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_link_libraries(${name} PRIVATE ${F_LIBS} qk_version qk_optionen)
  if(QK_FUZZ)
    # libstdc++ 12 offers std::expected only when the compiler claims C++20 concepts in full;
    # clang 16 implements what <expected> needs but reports the older value. clang 14 cannot
    # instantiate it, which is why the job fuzzer compiles the reader alone.
    # Assertions stay on whatever the build type.
    target_compile_options(${name} PRIVATE -O1 -g -UNDEBUG -fsanitize=fuzzer,address,undefined
                           -fno-sanitize-recover=all -fno-omit-frame-pointer -Wno-builtin-macro-redefined
                           -U__cpp_concepts -D__cpp_concepts=202002L)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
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
