file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected bin/bytequill-cli share/bash-completion/completions/bytequill-cli
    share/bytequill-cli/bytequill-report.schema.json
    include/bytequill/bytequill.h)
if(WINDOW)
  list(APPEND expected bin/bytequill share/applications/org.bytequill.bytequill.desktop
       share/mime/packages/org.bytequill.bytequill.xml
       share/metainfo/org.bytequill.bytequill.metainfo.xml
       share/icons/hicolor/scalable/apps/org.bytequill.bytequill.svg)
endif()
# The library's files lie in the architecture's folder where there is one.
file(GLOB_RECURSE library_files RELATIVE "${PREFIX}" "${PREFIX}/*")
list(FILTER library_files INCLUDE REGEX
     "^lib[^/]*/(.+/)?(libbytequill\\.a|pkgconfig/bytequill\\.pc|cmake/bytequill/bytequillConfig\\.cmake)$")
list(LENGTH library_files library_count)
if(NOT library_count EQUAL 3)
  message(FATAL_ERROR "the library, its pkg-config file and its CMake package: found ${library_files}")
endif()
foreach(path IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
