# What `cmake --install` puts under the prefix, beside the rules of each folder.
#
# A program a user runs is installed by one call in the CMakeLists.txt of its folder:
#   mirvale_install_program(<target> "<one line for the manual's NAME section>")
# which installs it into bin/, writes its manual page and puts both into the package.

# Everything installed, for building only that (scripts/package.sh) and not the tests.
add_custom_target(mirvale_installed)

find_program(MIRVALE_HELP2MAN help2man REQUIRED)
find_program(MIRVALE_GZIP gzip REQUIRED)

# The release the metainfo, the package's change log and the manual pages name: the project's
# version, with the date it was released.
set(MIRVALE_RELEASE_DATE "2026-12-13")
set(MIRVALE_RELEASE_NOTE "Installs as a Debian package, with desktop integration and manual pages.")
execute_process(COMMAND date -u -d "${MIRVALE_RELEASE_DATE}" +%s
                OUTPUT_VARIABLE MIRVALE_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# The manual page of a program: help2man turns its --help into the synopsis, description and
# options; <target>.h2m beside its sources adds the exit status, files, environment and examples.
function(mirvale_install_program target description)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY MIRVALE_INSTALLED_PROGRAMS ${target})
  set(sections ${CMAKE_CURRENT_SOURCE_DIR}/${target}.h2m)
  if(NOT EXISTS ${sections})
    message(FATAL_ERROR "${target}: the manual's own sections ${sections} are missing")
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    # The date on the page is the release's, so that the same sources give the same page.
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${MIRVALE_RELEASE_EPOCH} LC_ALL=C.UTF-8
            ${MIRVALE_HELP2MAN} --no-info --section=1 --name=${description}
            --version-string=${PROJECT_VERSION} --include=${sections} --output=${page}
            $<TARGET_FILE:${target}>
    COMMAND ${MIRVALE_GZIP} -9nf ${page}
    DEPENDS ${target} ${sections}
    COMMENT "Writing the manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_manual ALL DEPENDS ${page}.gz)
  add_dependencies(mirvale_installed ${target} ${target}_manual)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
