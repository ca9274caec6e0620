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

if(WIN32)
  # The .zip is one flat folder: the two programs, the licence and a README, in CRLF text.
  install(TARGETS brovik tesmar RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${package_generated}/LICENSE.txt NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in
                 ${package_generated}/README.txt @ONLY NEWLINE_STYLE CRLF)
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
  # Lintian's overrides mean something only in the .deb: they reach it alone, from a folder that
  # CPack copies in for that generator (package-options.cmake, below), and no install tree.
  set(deb_only_folder ${PROJECT_BINARY_DIR}/package-deb-only)
  file(REMOVE_RECURSE ${deb_only_folder})
  file(MAKE_DIRECTORY ${deb_only_folder}/lintian/overrides)
  file(COPY_FILE ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
       ${deb_only_folder}/lintian/overrides/${package_name})
  set(deb_only_destination ${CMAKE_INSTALL_DATAROOTDIR})
endif()

# The web page, when a built one is given, goes wherever the tools go: beside the programs in the
# .zip, in share/brovik-tesmar/ of the install tree, the .deb and the .tar.gz.
if(IMAGE_TOOLS_WEB_PAGE)
  if(NOT EXISTS "${IMAGE_TOOLS_WEB_PAGE}")
    message(FATAL_ERROR "IMAGE_TOOLS_WEB_PAGE names '${IMAGE_TOOLS_WEB_PAGE}', which does not exist")
  endif()
  if(WIN32)
    install(FILES ${IMAGE_TOOLS_WEB_PAGE} DESTINATION .)
  else()
    install(FILES ${IMAGE_TOOLS_WEB_PAGE} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/${package_name})
  endif()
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
# own prefix.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT "@deb_only_folder@" STREQUAL "")
  set(deb_prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
  if(deb_prefix STREQUAL "")
    set(deb_prefix /usr)
  endif()
  string(REGEX REPLACE "^/+" "" deb_prefix "${deb_prefix}")
  set(CPACK_INSTALLED_DIRECTORIES "@deb_only_folder@;${deb_prefix}/@deb_only_destination@")
endif()
]] @ONLY)
include(CPack)
