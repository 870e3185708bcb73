find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(TBB REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# Extended attributes and ACLs carried over to a file replaced in place (Debian libattr1-dev,
# libacl1-dev).
pkg_check_modules(ATTR REQUIRED IMPORTED_TARGET libattr)
pkg_check_modules(ACL REQUIRED IMPORTED_TARGET libacl)
pkg_check_modules(HWY REQUIRED IMPORTED_TARGET libhwy)

# mozjpeg, never the system's libjpeg: its headers and static library come from QK_MOZJPEG. A
# sanitizer build links the codec built with the same sanitizer, so that its checks reach into the
# codec (and ThreadSanitizer sees every access the codec's threads make).
if(QK_SANITIZE)
  set(QK_MOZJPEG "${MOZJPEG_ASAN_ROOT}")
  set(qk_mozjpeg_bauen "scripts/mozjpeg ${MOZJPEG_ROOT} asan")
elseif(QK_TSAN)
  set(QK_MOZJPEG "${MOZJPEG_TSAN_ROOT}")
  set(qk_mozjpeg_bauen "scripts/mozjpeg ${MOZJPEG_ROOT} tsan")
else()
  set(QK_MOZJPEG "${MOZJPEG_ROOT}")
  set(qk_mozjpeg_bauen "scripts/setup (or scripts/mozjpeg ${MOZJPEG_ROOT})")
endif()
if(NOT EXISTS "${QK_MOZJPEG}/include/jpeglib.h" OR NOT EXISTS "${QK_MOZJPEG}/lib/libjpeg.a")
  message(FATAL_ERROR "mozjpeg not found under ${QK_MOZJPEG}; run ${qk_mozjpeg_bauen} first")
endif()
add_library(mozjpeg STATIC IMPORTED GLOBAL)
set_target_properties(mozjpeg PROPERTIES
  IMPORTED_LOCATION "${QK_MOZJPEG}/lib/libjpeg.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QK_MOZJPEG}/include")

if(QK_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Writes the fuzz seeds that are made from the test data.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
if(QK_BENCH)
  find_package(benchmark REQUIRED)
endif()
