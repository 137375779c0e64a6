# `make package`: a Debian package of everything that is installed, its
# dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME backprop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "backprop developers <backprop@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "three-layer neural networks trained by back-propagation")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Three console programs, bpslope, bpbatch and bponline, train a three-layer\n"
    " feed-forward neural network by back-propagation of errors from the patterns\n"
    " in the current folder and report what it has learnt; bpreport summarises a\n"
    " run, plots its learning curve and predicts from the trained network.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
