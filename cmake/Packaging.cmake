# The Debian package (make package): kestrin-tools_VERSION_ARCH.deb, installed under /usr, with
# its dependencies computed from the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrin-tools)
set(CPACK_PACKAGE_VENDOR "Kestrin Tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Kestrin Tools <packages@kestrin-tools.example>" CACHE STRING
    "The package's maintainer")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The host library is public (other host programs link it): its shlibs entry and ldconfig
# trigger come with it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
                                      ${PROJECT_SOURCE_DIR}/cmake/debian/prerm)
# The completion and the manual page are read through these, as Debian's packages recommend.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion, man-db")
# Control files 0644 whatever the checkout's umask gave them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The Python module is built for one interpreter version and uses numpy.
if(KESTRIN_PYTHON_MAJOR)
  math(EXPR next_minor "${KESTRIN_PYTHON_MINOR} + 1")
  set(py ${KESTRIN_PYTHON_MAJOR}.${KESTRIN_PYTHON_MINOR})
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${py}), python3 (<< ${KESTRIN_PYTHON_MAJOR}.${next_minor}), python3-numpy")
endif()
# The synopsis is the project's description; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Seventeen compositing tools for depth, normal, position,
UV, motion-vector and stereo passes: a plug-in with a stand-in host library
(with headers and a CMake package for other host programs), the command-line
host kestrin for batch pipelines and render farms, a Python module on numpy
arrays and an OpenFX bundle.")
set(CPACK_STRIP_FILES ON)
# The OpenFX bundle is installed under lib/OFX/Plugins; OpenFX hosts look in /usr/OFX/Plugins.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianLayout.cmake)

# Debian's documentation files: the copyright notice and the changelog, compressed as dpkg does.
set(doc ${PROJECT_BINARY_DIR}/debian-doc)
configure_file(cmake/debian/changelog.in ${doc}/changelog @ONLY)
add_custom_command(OUTPUT ${doc}/changelog.gz
                   COMMAND gzip -9 -n -c ${doc}/changelog > ${doc}/changelog.gz
                   DEPENDS ${doc}/changelog VERBATIM)
add_custom_target(kestrin_debian_doc ALL DEPENDS ${doc}/changelog.gz)
if(NOT KESTRIN_PYTHON_PACKAGE)
  install(FILES cmake/debian/copyright ${doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrin-tools COMPONENT runtime)
endif()

include(CPack)
