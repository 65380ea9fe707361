# The Debian package of the programs, the installation linker and the manual
# pages: `cpack -G DEB` in a build folder writes quorbel-tools_VERSION_ARCH.deb.
# The dependencies of the programs' shared libraries are found by
# dpkg-shlibdeps. The terminal library is loaded by its soname at run time,
# so no program names it and dpkg-shlibdeps cannot see it: its dependency is
# taken from the shlibs entry of the Debian package that holds that soname,
# as dpkg records it.
#
# Pre: QB_CURSES_SONAME is set (lib<name>.so.<version>).

# "PACKAGE (>= VERSION)" for a soname, from the shlibs file of the installed
# package that holds it; empty when dpkg knows no such package.
function(qb_debian_dependency_of soname out)
  set(${out} "" PARENT_SCOPE)
  find_program(QB_DPKG_QUERY dpkg-query)
  if(NOT QB_DPKG_QUERY)
    return()
  endif()
  execute_process(COMMAND ${QB_DPKG_QUERY} -S "*/${soname}"
    OUTPUT_VARIABLE owners ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR NOT owners MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
    return()
  endif()
  set(package "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  execute_process(COMMAND ${QB_DPKG_QUERY} --control-show ${package} shlibs
    OUTPUT_VARIABLE shlibs ERROR_QUIET RESULT_VARIABLE failed)
  # A shlibs line: "libncursesw 6 libncursesw6 (>= 6.3+20220423)".
  string(REGEX MATCH "^lib(.+)\\.so\\.([0-9]+)$" parts ${soname})
  set(key "lib${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
  string(REPLACE "\n" ";" lines "${shlibs}")
  foreach(line IN LISTS lines)
    string(FIND "${line}" "${key}" at)
    if(at EQUAL 0)
      string(LENGTH "${key}" length)
      string(SUBSTRING "${line}" ${length} -1 dependency)
      set(${out} "${dependency}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

qb_debian_dependency_of(${QB_CURSES_SONAME} QB_CURSES_DEPENDENCY)
if(NOT QB_CURSES_DEPENDENCY)
  message(STATUS "No Debian package holds ${QB_CURSES_SONAME}: no Debian package can be made")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorbel-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QUORBEL database tools developers <quorbel-tools@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tools for the author of QUORBEL reference databases")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Terminal programs that compress and uncompress the index files of QUORBEL
reference databases, rate how often each keyword applies to each topic,
list a database's keywords, merge the keyword files of a class, show a
database's statistics and build databases from text sources, with a menu
that runs them. They read and write the files byte for byte as the PC
programs did.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QB_CURSES_DEPENDENCY}")
# Debian's layout for what is packaged only: compressed manual pages, the
# copyright file and the changelog.
set(QB_DEBIAN_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian-layout.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/debian-layout.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/debian-layout.cmake)
include(CPack)
