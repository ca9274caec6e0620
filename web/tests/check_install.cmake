# cmake -DBUILD_DIR=... -DPREFIX=... -DPAGE=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${result}")
endif()
set(installed ${PREFIX}/share/brovik-tesmar/brovik-tesmar.html)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PAGE} ${installed}
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${installed} is missing or not the built page")
endif()
file(GLOB_RECURSE everything RELATIVE ${PREFIX} ${PREFIX}/*)
if(NOT everything STREQUAL "share/brovik-tesmar/brovik-tesmar.html")
  message(FATAL_ERROR "installed more than the page: ${everything}")
endif()
file(REMOVE_RECURSE ${PREFIX})
