# Installs the build into a fresh prefix and runs the installed program's version command.
# cmake -DBUILD=<build folder> -DPREFIX=<empty folder> -DVERSION=<expected> -P installieren.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" COMMAND_ERROR_IS_FATAL ANY
                OUTPUT_QUIET)
execute_process(COMMAND "${PREFIX}/bin/quorvanta-kern" version OUTPUT_VARIABLE aus COMMAND_ERROR_IS_FATAL ANY)
if(NOT aus STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "installed program prints '${aus}', expected '${VERSION}'")
endif()
file(REMOVE_RECURSE "${PREFIX}")
