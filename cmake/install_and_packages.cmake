# Install rules and CPack packages.
#   Linux:   cmake --workflow --preset packages   -> build/packages/*.deb and *.tar.gz
#   Windows: cmake --workflow --preset mingw      -> build/mingw/*-win64.zip
set(package_name brovik-tesmar)
set(package_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_name})
set(package_generated ${PROJECT_BINARY_DIR}/package-files)

# Manual pages carry the version and the date of the configure run (SOURCE_DATE_EPOCH, when set,
# gives a reproducible date).
string(TIMESTAMP MAN_DATE "%B %Y" UTC)
find_program(GZIP_PROGRAM gzip)
set(manual_pages)
foreach(page brovik tesmar)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
  list(APPEND manual_pages ${PROJECT_BINARY_DIR}/man/${page}.1)
endforeach()

# Debian keeps manual pages and changelogs compressed with gzip -9n (no name, no time stamp).
# gzip_files(<output list variable> <files...>): adds a build step for each file.gz.
function(gzip_files result)
  set(outputs)
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    set(output ${package_generated}/${name}.gz)
    add_custom_command(OUTPUT ${output} COMMAND ${GZIP_PROGRAM} -9nc ${file} > ${output}
                       DEPENDS ${file} VERBATIM)
    list(APPEND outputs ${output})
  endforeach()
  set(${result} ${outputs} PARENT_SCOPE)
endfunction()

include(web_page)
# The page goes wherever the tools go: beside the programs in the .zip, in share/brovik-tesmar/ of
# the install tree, the .deb and the .tar.gz.
if(WIN32)
  set(page_destination .)
else()
  set(page_destination ${CMAKE_INSTALL_DATAROOTDIR}/${package_name})
endif()
if(web_page_file)
  install(FILES ${web_page_file} DESTINATION ${page_destination})
endif()

# The READMEs of the .zip and the .tar.gz: `write_readme(TEMPLATE OUTPUT PAGE [CRLF])` fills in
# TEMPLATE's @names@ and writes OUTPUT (in CRLF text when asked). It begins with the page, for
# players, in English and in Japanese (@players_section@, with PAGE, the page's path from the
# README's folder), when the package holds the page.
function(write_readme template output page)
  set(players_section "")
  if(web_page_file)
    set(page_path ${page})
    file(READ ${PROJECT_SOURCE_DIR}/packaging/README-players.txt.in players_section)
    string(CONFIGURE "${players_section}" players_section @ONLY)
  endif()
  file(READ ${PROJECT_SOURCE_DIR}/packaging/${template} text)
  string(CONFIGURE "${text}" text @ONLY)
  if(ARGV3 STREQUAL "CRLF")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  file(WRITE ${output} "${text}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/packaging/${template}
               ${PROJECT_SOURCE_DIR}/packaging/README-players.txt.in)
endfunction()

if(WIN32)
  # The .zip is one flat folder: the two programs, the licence and a README, in CRLF text; the
  # README begins with UTF-8's byte-order mark, by which Notepad on a Japanese Windows tells
  # UTF-8 from the locale's code page.
  install(TARGETS brovik tesmar RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${package_generated}/LICENSE.txt NEWLINE_STYLE CRLF)
  string(ASCII 239 187 191 byte_order_mark)
  write_readme(README-windows.txt.in ${package_generated}/README.txt brovik-tesmar.html CRLF)
  install(FILES ${package_generated}/LICENSE.txt ${package_generated}/README.txt DESTINATION .)
else()
  install(TARGETS brovik tesmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${package_generated}/changelog @ONLY)
  if(GZIP_PROGRAM)
    gzip_files(compressed_pages ${manual_pages})
    gzip_files(compressed_changelog ${package_generated}/changelog)
    add_custom_target(package_files ALL DEPENDS ${compressed_pages} ${compressed_changelog})
    install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${compressed_changelog} DESTINATION ${package_doc_dir})
  else()
    install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${package_generated}/changelog DESTINATION ${package_doc_dir})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${package_doc_dir})
  # Lintian's overrides mean something only in the .deb, and the README of the .tar.gz's top
  # folder only there: each reaches its package alone, from a folder that CPack copies in for
  # that generator (package-options.cmake, below), and no install tree.
  set(deb_only_folder ${PROJECT_BINARY_DIR}/package-deb-only)
  file(REMOVE_RECURSE ${deb_only_folder})
  file(MAKE_DIRECTORY ${deb_only_folder}/lintian/overrides)
  file(COPY_FILE ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
       ${deb_only_folder}/lintian/overrides/${package_name})
  set(deb_only_destination ${CMAKE_INSTALL_DATAROOTDIR})
  set(tgz_only_folder ${PROJECT_BINARY_DIR}/package-tgz-only)
  file(REMOVE_RECURSE ${tgz_only_folder})
  write_readme(README-tgz.txt.in ${tgz_only_folder}/README.txt
               ${page_destination}/brovik-tesmar.html)
endif()

set(CPACK_PACKAGE_NAME ${package_name})
set(CPACK_PACKAGE_VENDOR "The brovik and tesmar developers")
set(CPACK_PACKAGE_CONTACT "The brovik and tesmar developers <maintainers@users.noreply.c-seed-8eab77ff.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "correct character status data on D88 and XDF disk images")
set(CPACK_PACKAGE_DESCRIPTION
    "Two command-line tools for the floppy-disk images of an old game, whose eight
non-player characters have their dexterity and intelligence values exchanged.
brovik corrects them on D88 images, tesmar inside the file newgame.x of
FAT12 XDF images. Both check every record against the values the game data
must hold before they write a corrected copy of the image.")
if(web_page_file)
  # The .deb names the page and its place (the .tar.gz's README does so for its own tree).
  string(APPEND CPACK_PACKAGE_DESCRIPTION "

For players who would rather not use a command line, the package also holds
the web page ${CMAKE_INSTALL_FULL_DATAROOTDIR}/${package_name}/brovik-tesmar.html, in Japanese and
English: the tools' own code, compiled to WebAssembly, in one self-contained
file that a browser opens from the disk and runs offline.")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/out/;/\\\\.git")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Files of the package belong to root whoever builds it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package-options.cmake)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package-options.cmake CONTENT [[
# Per generator: what only the .deb carries (lintian's overrides), copied in under the package's
# own prefix, and what only the .tar.gz carries (its README), in its top folder.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT "@deb_only_folder@" STREQUAL "")
  set(deb_prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
  if(deb_prefix STREQUAL "")
    set(deb_prefix /usr)
  endif()
  string(REGEX REPLACE "^/+" "" deb_prefix "${deb_prefix}")
  set(CPACK_INSTALLED_DIRECTORIES "@deb_only_folder@;${deb_prefix}/@deb_only_destination@")
elseif(CPACK_GENERATOR STREQUAL "TGZ" AND NOT "@tgz_only_folder@" STREQUAL "")
  set(CPACK_INSTALLED_DIRECTORIES "@tgz_only_folder@;.")
endif()
# Packages without the page are made only when asked for (IMAGE_TOOLS_WEB_PAGE=OFF).
if("@web_page_choice@" STREQUAL "unset")
  message(FATAL_ERROR "The packages would lack the web page: configure with "
                      "-DIMAGE_TOOLS_WEB_PAGE=ON to build it with Emscripten's em++ (as the "
                      "packages and mingw presets do), with -DIMAGE_TOOLS_WEB_PAGE=PATH to take "
                      "a page built elsewhere, or with -DIMAGE_TOOLS_WEB_PAGE=OFF to leave it out.")
endif()
]] @ONLY)
include(CPack)
