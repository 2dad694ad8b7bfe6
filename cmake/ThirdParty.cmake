# Third-party code: Debian's MinGW packages, host header-only packages, and
# Debian source packages unpacked by scripts/setup.sh into .deps/.
set(VQ_DEPS_DIR ${CMAKE_SOURCE_DIR}/.deps)

function(vq_find_source var pattern)
  file(GLOB hits LIST_DIRECTORIES true ${VQ_DEPS_DIR}/${pattern})
  if(NOT hits)
    message(FATAL_ERROR "${pattern} missing under .deps: run scripts/setup.sh")
  endif()
  list(GET hits 0 first)
  set(${var} ${first} PARENT_SCOPE)
endfunction()

# Host header-only packages are exposed through a folder of their own, so the
# host's /usr/include never reaches the cross compiler.
set(VQ_HOSTINC ${CMAKE_BINARY_DIR}/hostinc)
file(MAKE_DIRECTORY ${VQ_HOSTINC})
file(CREATE_LINK /usr/include/nlohmann ${VQ_HOSTINC}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${VQ_HOSTINC})
# The stb image reader and writer (libstb-dev): plain C headers, compiled
# once in src/pictures/image.cpp.
file(CREATE_LINK /usr/include/stb ${VQ_HOSTINC}/stb SYMBOLIC)
add_library(stb_image INTERFACE)
target_include_directories(stb_image SYSTEM INTERFACE ${VQ_HOSTINC})

add_library(zlib_static INTERFACE)
target_link_libraries(zlib_static INTERFACE /usr/x86_64-w64-mingw32/lib/libz.a)

add_library(gcrypt_static INTERFACE)
target_link_libraries(gcrypt_static INTERFACE
  /usr/x86_64-w64-mingw32/lib/libgcrypt.a /usr/x86_64-w64-mingw32/lib/libgpg-error.a ws2_32)

vq_find_source(HTTPLIB_DIR "cpp-httplib-*")
add_library(httplib INTERFACE)
target_include_directories(httplib SYSTEM INTERFACE ${HTTPLIB_DIR})
target_link_libraries(httplib INTERFACE ws2_32 crypt32)

vq_find_source(PUGIXML_DIR "pugixml-*")
add_library(pugixml STATIC ${PUGIXML_DIR}/src/pugixml.cpp)
target_include_directories(pugixml SYSTEM PUBLIC ${PUGIXML_DIR}/src)

vq_find_source(ZLIB_SRC_DIR "zlib-*")
set(MINIZIP_DIR ${ZLIB_SRC_DIR}/contrib/minizip)
add_library(minizip STATIC ${MINIZIP_DIR}/ioapi.c ${MINIZIP_DIR}/iowin32.c
  ${MINIZIP_DIR}/unzip.c ${MINIZIP_DIR}/zip.c)
target_include_directories(minizip SYSTEM PUBLIC ${MINIZIP_DIR})
target_compile_options(minizip PRIVATE -w)
target_link_libraries(minizip PUBLIC zlib_static)

# utf8proc: Unicode character facts (categories, display widths) for the
# column layout of console tables.
vq_find_source(UTF8PROC_DIR "utf8proc-*")
add_library(utf8proc STATIC ${UTF8PROC_DIR}/utf8proc.c)
target_include_directories(utf8proc SYSTEM PUBLIC ${UTF8PROC_DIR})
target_compile_definitions(utf8proc PUBLIC UTF8PROC_STATIC)
target_compile_options(utf8proc PRIVATE -w)

include(${CMAKE_CURRENT_LIST_DIR}/LibJpegTurbo.cmake)

set(GTEST_DIR /usr/src/googletest)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
