# vq_package(name [SELF_REGISTERING] [DIR folder] DEPS ...): the library
# vq_<name> from every .cpp in src/<name>/, or in src/<folder>/ when DIR names
# another folder (a feature's routes beside its model: DIR ai/api).
#
# SELF_REGISTERING: files of the package register themselves at start (a
# static registrar object) and nothing else refers to them. A static library
# hands the linker only the object files something refers to, so such a
# package is built as vq_<name>_archive and vq_<name> links it whole into
# every program and test binary that uses it.
function(vq_package name)
  cmake_parse_arguments(P "SELF_REGISTERING" "DIR" "DEPS" ${ARGN})
  if(NOT P_DIR)
    set(P_DIR ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${P_DIR}/*.cpp)
  set(deps)
  foreach(d ${P_DEPS})
    if(TARGET vq_${d})
      list(APPEND deps vq_${d})
    else()
      list(APPEND deps ${d})
    endif()
  endforeach()
  if(sources)
    set(lib vq_${name})
    if(P_SELF_REGISTERING)
      set(lib vq_${name}_archive)
    endif()
    add_library(${lib} STATIC ${sources})
    target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${lib} PUBLIC ${deps})
    target_compile_options(${lib} PRIVATE ${VQ_WARNINGS})
    target_compile_definitions(${lib} PUBLIC VQ_VERSION="${PROJECT_VERSION}")
    if(P_SELF_REGISTERING)
      add_library(vq_${name} INTERFACE)
      target_link_libraries(vq_${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    endif()
  else()
    add_library(vq_${name} INTERFACE)
    target_include_directories(vq_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(vq_${name} INTERFACE ${deps})
  endif()
endfunction()
