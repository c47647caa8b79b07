# The parts of the installation that name every installed program (the AppStream metainfo), the
# package's own documents, and the Debian package CPack builds (scripts/package.sh).

set(MIRVALE_APPSTREAM_ID "org.mirvale.Mirvale")
set(MIRVALE_WEBSITE "https://mirvale.org/" CACHE STRING "The program's web site, with a final /")
set(MIRVALE_MAINTAINER "Mirvale developers <developers@mirvale.org>" CACHE STRING "The package's maintainer")

get_property(programs GLOBAL PROPERTY MIRVALE_INSTALLED_PROGRAMS)
set(MIRVALE_PROVIDED_BINARIES "")
foreach(program IN LISTS programs)
  string(APPEND MIRVALE_PROVIDED_BINARIES "    <binary>${program}</binary>\n")
endforeach()
set(metainfo ${CMAKE_BINARY_DIR}/metainfo/${MIRVALE_APPSTREAM_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/data/mirvale.metainfo.xml.in ${metainfo} @ONLY)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The change log in Debian's format (the package is native: its version is the project's) and
# the copyright notice, both where Debian's policy wants them.
execute_process(COMMAND date -u -R -d "${MIRVALE_RELEASE_DATE}"
                OUTPUT_VARIABLE release_date_rfc2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(changelog ${CMAKE_BINARY_DIR}/package-doc/changelog)
file(WRITE ${changelog}.in
  "mirvale (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * ${MIRVALE_RELEASE_NOTE}\n\n"
  " -- ${MIRVALE_MAINTAINER}  ${release_date_rfc2822}\n")
configure_file(${changelog}.in ${changelog} COPYONLY)
add_custom_command(
  OUTPUT ${changelog}.gz
  COMMAND ${MIRVALE_GZIP} -9nkf ${changelog}
  DEPENDS ${changelog}
  VERBATIM)
add_custom_target(mirvale_package_doc ALL DEPENDS ${changelog}.gz)
add_dependencies(mirvale_installed mirvale_package_doc)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/mirvale)
install(FILES ${changelog}.gz DESTINATION ${doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/data/package/copyright DESTINATION ${doc_dir})

# The Debian package: everything installed under /usr. Its Depends are those dpkg-shlibdeps
# finds for the programs and parts, and what they load at run time: the Qt platform plugins (a
# window needs one), the SVG plugin (the window icon) and the CJK font of the reports. The HID
# library is loaded when present; without it no USB recorder is found.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Mirvale developers")
set(CPACK_PACKAGE_CONTACT "${MIRVALE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MIRVALE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MIRVALE_WEBSITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libhidapi-hidraw0, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer and analyser for ambulatory ECG recordings")
# CPack puts the summary first and indents these lines; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Mirvale shows the recordings of a miniature ambulatory ECG recorder (.ECG
files) on chart paper and analyses each page: heart rate, beat shapes,
premature beats and a rhythm verdict. It prints reports, writes PNG reports
and XML results (also unattended from the command line), keeps a local
archive filled from the recorder's memory card or over USB, and offers a
telemedicine chat that sends recordings. English and Chinese.

mirvale-scan analyses a whole recording page by page, with its summary,
heart-rate variability and events; mirvale-synth writes synthetic
recordings with known beats.")
# The package has no maintainer script: the MIME, desktop and icon caches are refreshed by the
# triggers of the packages that own them. CPack would add ldconfig calls for the parts in
# /usr/lib/mirvale, which are loaded by path and are no concern of ldconfig; naming scripts of
# those names that do not exist turns them off and adds nothing.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_BINARY_DIR}/no-maintainer-scripts/postinst"
  "${CMAKE_BINARY_DIR}/no-maintainer-scripts/postrm")
include(CPack)
