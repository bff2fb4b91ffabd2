# The install rules; the layout is in InstallLayout.cmake.
include(CMakePackageConfigHelpers)

if(KESTRIN_PYTHON_PACKAGE)
  # Only what the Python package carries, installed with it (cmake --install --component python).
  set(runtime python)
else()
  set(runtime runtime)
  install(TARGETS kestrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  if(KESTRIN_MAN_PAGE)
    install(FILES ${KESTRIN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  endif()
  install(FILES cli/kestrin.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME kestrin COMPONENT runtime)

  install(FILES ${HOST_HEADERS} ${PROJECT_BINARY_DIR}/host/version.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrin COMPONENT development)
  install(EXPORT KestrinToolsTargets NAMESPACE KestrinTools:: DESTINATION ${KESTRIN_INSTALL_CMAKEDIR}
          COMPONENT development)
  configure_package_config_file(cmake/KestrinToolsConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/KestrinToolsConfig.cmake
                                INSTALL_DESTINATION ${KESTRIN_INSTALL_CMAKEDIR}
                                PATH_VARS KESTRIN_INSTALL_PLUGINDIR)
  # The host library keeps its ABI within a minor version (its SOVERSION).
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/KestrinToolsConfigVersion.cmake
                                   COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/KestrinToolsConfig.cmake
                ${PROJECT_BINARY_DIR}/KestrinToolsConfigVersion.cmake
          DESTINATION ${KESTRIN_INSTALL_CMAKEDIR} COMPONENT development)
endif()

install(TARGETS kestrin_host EXPORT KestrinToolsTargets
        LIBRARY DESTINATION ${KESTRIN_INSTALL_LIBDIR} COMPONENT ${runtime} NAMELINK_COMPONENT development)
install(TARGETS kestrin_plugin LIBRARY DESTINATION ${KESTRIN_INSTALL_PLUGINDIR} COMPONENT ${runtime})
if(TARGET kestrin_oiio)
  install(TARGETS kestrin_oiio LIBRARY DESTINATION ${KESTRIN_INSTALL_PLUGINDIR} COMPONENT ${runtime})
endif()
