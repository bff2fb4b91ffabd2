# Where `cmake --install` puts things, relative to the prefix:
#   bin/kestrin                        the command
#   lib/libkestrin_host.so.M.m         the host library, with its headers in include/kestrin/
#   lib/kestrin/                       the plug-in and the OpenImageIO module
#   lib/cmake/KestrinTools/            the CMake package (KestrinTools::host)
#   <site folder>/kestrin/             the Python package (python/CMakeLists.txt)
#   lib/OFX/Plugins/                   the OpenFX bundle (ofx/CMakeLists.txt)
#   share/man/man1, share/bash-completion/completions
# The binaries find each other through RUNPATHs relative to $ORIGIN, so a prefix can be moved.
# A Python package (KESTRIN_PYTHON_PACKAGE) keeps everything in its kestrin/ folder.
if(KESTRIN_PYTHON_PACKAGE)
  set(KESTRIN_INSTALL_LIBDIR kestrin)
  set(KESTRIN_INSTALL_PLUGINDIR kestrin)
else()
  set(KESTRIN_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(KESTRIN_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/kestrin)
endif()
set(KESTRIN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KestrinTools)

# The installed RUNPATH of a binary installed in DIR that links the host library.
function(kestrin_install_rpath target dir)
  file(RELATIVE_PATH rel /${dir} /${KESTRIN_INSTALL_LIBDIR})
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  else()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
  endif()
endfunction()
