# Where the web page of the install tree and the packages comes from, by IMAGE_TOOLS_WEB_PAGE:
#   ON     built here: this source tree built once more, with Emscripten's em++, into web-page/
#          (as the web preset builds it, without its tests)
#   PATH   a page built elsewhere, such as build/web/brovik-tesmar.html of the web preset
#   OFF    left out: no page, and the packages' texts do not name one
#   empty  (a plain build) no page installed, and CPack refuses to make packages without one
# Sets web_page_file (the page to install, or empty) and web_page_choice (on, path, off or
# unset).

set(web_page_value "${IMAGE_TOOLS_WEB_PAGE}")
string(TOUPPER "${web_page_value}" web_page_upper)
if(web_page_value STREQUAL "")
  set(web_page_choice unset)
elseif(web_page_upper MATCHES "^(ON|YES|TRUE|Y|1)$")
  set(web_page_choice on)
elseif(web_page_upper MATCHES "^(OFF|NO|FALSE|N|0)$")
  set(web_page_choice off)
else()
  set(web_page_choice path)
endif()

# The message for a page that cannot be built, with the ways out.
set(web_page_help
    "Install Debian's emscripten and node-acorn (bash scripts/deps.sh web), or configure with "
    "-DIMAGE_TOOLS_WEB_PAGE=PATH to take a page built elsewhere, or with "
    "-DIMAGE_TOOLS_WEB_PAGE=OFF to make the packages without the page.")

set(web_page_file "")
if(web_page_choice STREQUAL "path")
  if(NOT EXISTS "${web_page_value}")
    message(FATAL_ERROR "IMAGE_TOOLS_WEB_PAGE names '${web_page_value}', which does not exist")
  endif()
  set(web_page_file "${web_page_value}")
  message(STATUS "Web page: ${web_page_file}")
elseif(web_page_choice STREQUAL "on")
  find_program(IMAGE_TOOLS_EMXX em++ DOC "Emscripten's em++, which builds the web page")
  if(NOT IMAGE_TOOLS_EMXX)
    message(FATAL_ERROR "The web page cannot be built: Emscripten's compiler em++ is not found "
                        "(-DIMAGE_TOOLS_EMXX=PATH names one). " ${web_page_help})
  elseif(NOT EXISTS "${IMAGE_TOOLS_EMXX}")
    message(FATAL_ERROR "The web page cannot be built: Emscripten's compiler em++ is not found "
                        "at '${IMAGE_TOOLS_EMXX}', which IMAGE_TOOLS_EMXX names. "
                        ${web_page_help})
  endif()
  # Emscripten's CMake toolchain lies beside its em++ (Debian links /usr/bin/em++ there).
  get_filename_component(emscripten_compiler "${IMAGE_TOOLS_EMXX}" REALPATH)
  get_filename_component(emscripten_root "${emscripten_compiler}" DIRECTORY)
  set(emscripten_toolchain ${emscripten_root}/cmake/Modules/Platform/Emscripten.cmake)
  if(NOT EXISTS "${emscripten_toolchain}")
    message(FATAL_ERROR "The web page cannot be built: Emscripten's CMake toolchain "
                        "'${emscripten_toolchain}' is missing beside '${IMAGE_TOOLS_EMXX}'. "
                        ${web_page_help})
  endif()
  message(STATUS "Web page: built with ${IMAGE_TOOLS_EMXX}")

  # Debian's Emscripten runs its JavaScript steps in node, which finds node-acorn there.
  set(web_page_env ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
  set(web_page_build_dir ${PROJECT_BINARY_DIR}/web-page)
  set(web_page_file ${web_page_build_dir}/brovik-tesmar.html)
  include(ExternalProject)
  ExternalProject_Add(web_page_build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${web_page_build_dir}
    PREFIX ${PROJECT_BINARY_DIR}/web-page-steps
    CONFIGURE_COMMAND
      ${web_page_env} ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR> -G ${CMAKE_GENERATOR}
      -DCMAKE_TOOLCHAIN_FILE=${emscripten_toolchain} -DCMAKE_CXX_COMPILER=${IMAGE_TOOLS_EMXX}
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DIMAGE_TOOLS_TESTS=OFF
      -DIMAGE_TOOLS_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    # The page's own build knows when its sources changed; it runs every time and is quick when
    # nothing did.
    BUILD_COMMAND ${web_page_env} ${CMAKE_COMMAND} --build <BINARY_DIR> --target web_page
    BUILD_ALWAYS ON
    CONFIGURE_HANDLED_BY_BUILD ON
    BUILD_BYPRODUCTS ${web_page_file}
    INSTALL_COMMAND ""
    USES_TERMINAL_CONFIGURE ON
    USES_TERMINAL_BUILD ON)
elseif(web_page_choice STREQUAL "off")
  message(STATUS "Web page: left out (IMAGE_TOOLS_WEB_PAGE=${web_page_value})")
endif()
