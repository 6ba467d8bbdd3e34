file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected bin/bytequill-cli share/bash-completion/completions/bytequill-cli)
if(WINDOW)
  list(APPEND expected bin/bytequill share/applications/org.bytequill.bytequill.desktop
       share/mime/packages/org.bytequill.bytequill.xml
       share/metainfo/org.bytequill.bytequill.metainfo.xml
       share/icons/hicolor/scalable/apps/org.bytequill.bytequill.svg)
endif()
foreach(path IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
