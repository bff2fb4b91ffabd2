# CPack runs this on the staged package before it is built. The OpenFX bundle is installed
# under lib/OFX/Plugins, beside the libraries; OpenFX hosts on Linux look in /usr/OFX/Plugins,
# so that is where the Debian package puts it.
file(GLOB_RECURSE staged_ofx LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*/lib/OFX")
foreach(ofx ${staged_ofx})
  if(IS_DIRECTORY "${ofx}" AND ofx MATCHES "/lib/OFX$")
    get_filename_component(lib "${ofx}" DIRECTORY)
    get_filename_component(usr "${lib}" DIRECTORY)
    file(RENAME "${ofx}" "${usr}/OFX")
    message(STATUS "OpenFX bundle: ${usr}/OFX")
  endif()
endforeach()
