# `make package`: a Debian package of everything that is installed, its
# dependencies found by dpkg-shlibdeps, with the Debian copyright file and
# changelog in the documents (cmake/package/), and the README compressed
# there as Debian policy asks (cmake/package/compress_docs.cmake).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME backprop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "backprop developers <backprop@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "three-layer neural networks trained by back-propagation")
# One string of plain lines (a list would join its items with "; "), an
# empty line between paragraphs: CPack indents each line by a blank and
# turns an empty one into " .", as Debian's control files want.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Three console programs, bpslope, bpbatch and bponline, train a three-layer
feed-forward neural network by back-propagation of errors from the patterns
in the current folder and report what it has learnt.

bpreport summarises a run, plots its learning curve and predicts from the
trained network; bpimport makes the folder for a run from a CSV file,
scaling every column and splitting off a test set.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package/compress_docs.cmake)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(bp_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${bp_changelog}
  COMMAND ${BP_GZIP} -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/package/changelog > ${bp_changelog}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/package/changelog
  COMMENT "changelog.gz")
add_custom_target(changelog ALL DEPENDS ${bp_changelog})
install(FILES ${bp_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)
