# libjpeg-turbo (Debian source package, unpacked by scripts/setup.sh into
# .deps/): the JPEG decoder of the pictures package, with its SIMD code
# (nasm). Built once per build folder by its own CMake as a static library.
include(ExternalProject)
vq_find_source(LIBJPEG_TURBO_DIR "libjpeg-turbo-*")
set(LIBJPEG_TURBO_BUILD ${CMAKE_BINARY_DIR}/libjpeg-turbo)
file(MAKE_DIRECTORY ${LIBJPEG_TURBO_BUILD})
ExternalProject_Add(libjpeg_turbo_build
  SOURCE_DIR ${LIBJPEG_TURBO_DIR}
  BINARY_DIR ${LIBJPEG_TURBO_BUILD}
  DOWNLOAD_COMMAND ""
  UPDATE_COMMAND ""
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
    -DCMAKE_INSTALL_PREFIX=${LIBJPEG_TURBO_BUILD}/unused
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
    -DREQUIRE_SIMD=ON -Wno-dev
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target jpeg-static
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${LIBJPEG_TURBO_BUILD}/libjpeg.a
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON)
add_library(libjpeg_turbo STATIC IMPORTED GLOBAL)
set_target_properties(libjpeg_turbo PROPERTIES
  IMPORTED_LOCATION ${LIBJPEG_TURBO_BUILD}/libjpeg.a
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${LIBJPEG_TURBO_DIR};${LIBJPEG_TURBO_BUILD}"
  INTERFACE_INCLUDE_DIRECTORIES "${LIBJPEG_TURBO_DIR};${LIBJPEG_TURBO_BUILD}")
add_dependencies(libjpeg_turbo libjpeg_turbo_build)
