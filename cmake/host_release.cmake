# vesk_host_release(OUT INCLUDE_DIR GIVEN): the Asterisk release (major
# number) whose headers are in INCLUDE_DIR.  GIVEN, when not empty, is taken
# as it is.  Otherwise the release is read from the asterisk.pc that
# Asterisk's install writes beside its headers (<prefix>/lib/pkgconfig, or
# a multiarch lib directory), and then from pkg-config's own search path.
# The headers carry no version of their own.
function(vesk_host_release out include_dir given)
  if(given)
    set(${out} ${given} PARENT_SCOPE)
    return()
  endif()
  file(GLOB pc_files "${include_dir}/../lib/pkgconfig/asterisk.pc" "${include_dir}/../lib/*/pkgconfig/asterisk.pc"
    "${include_dir}/../lib64/pkgconfig/asterisk.pc")
  set(version "")
  if(pc_files)
    list(GET pc_files 0 pc)
    file(STRINGS "${pc}" line REGEX "^Version:")
    string(REGEX REPLACE "^Version:[ \t]*" "" version "${line}")
    set(where "${pc}")
  else()
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(VESK_ASTERISK_PC QUIET asterisk)
      set(version "${VESK_ASTERISK_PC_VERSION}")
      set(where "pkg-config asterisk")
    endif()
  endif()
  if(NOT version MATCHES "^([0-9]+)")
    message(FATAL_ERROR "Cannot tell which Asterisk release the headers in ${include_dir} belong to "
      "(no asterisk.pc beside them, none on pkg-config's path): pass -DVESK_HOST_RELEASE=<major number>")
  endif()
  message(STATUS "Asterisk headers in ${include_dir}: release ${version} (${where})")
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
