# vq_embed_web(target dir): compiles every file under dir into target, as the
# table returned by server::EmbeddedWeb() (src/server/embedded_web.h). The
# table is made again whenever a file under dir changes.
function(vq_embed_web target dir)
  file(GLOB_RECURSE web_files CONFIGURE_DEPENDS ${dir}/*)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_web.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${dir} -DOUT=${out} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedWeb.cmake
    DEPENDS ${web_files} ${CMAKE_SOURCE_DIR}/cmake/EmbedWeb.cmake
    COMMENT "Embedding the interface files of ${dir}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Run as a script (cmake -P): writes OUT from the files under WEB_DIR.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED OUT)
  file(GLOB_RECURSE files RELATIVE ${WEB_DIR} ${WEB_DIR}/*)
  list(SORT files)
  set(body "// Generated from the web folder at build time; do not edit.\n")
  string(APPEND body "#include \"server/embedded_web.h\"\n\nnamespace server {\nnamespace {\n")
  set(table "")
  set(i 0)
  foreach(f ${files})
    file(READ ${WEB_DIR}/${f} hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
    # One byte more than the file, so that an empty file is still an array.
    string(APPEND body "const unsigned char file${i}[] = {\n${bytes}0x00};\n")
    string(APPEND table "        {\"${f}\", std::string_view(reinterpret_cast<const char*>(file${i}), ${size})},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND body "\n}  // namespace\n\nWebFiles EmbeddedWeb() {\n    return WebFiles{\n${table}    };\n}\n\n}  // namespace server\n")
  if(EXISTS ${OUT})
    file(READ ${OUT} old)
  endif()
  if(NOT "${old}" STREQUAL "${body}")
    file(WRITE ${OUT} "${body}")
  endif()
endif()
