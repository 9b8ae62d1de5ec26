# Read by cpack before it makes a package. A Debian package whose
# dependencies were not computed installs without the libraries it needs,
# so a missing dpkg-shlibdeps (or file, which CPack uses to find the
# programs) is an error here, not CPack's warning, and no package is written.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  # A program must be executable to count, as CPack itself judges it.
  cmake_policy(SET CMP0109 NEW)
  foreach(tool IN ITEMS dpkg-shlibdeps file)
    find_program(FOLDWISE_${tool}_PROGRAM ${tool})
    if(NOT FOLDWISE_${tool}_PROGRAM)
      message(FATAL_ERROR "cannot compute the package's dependencies: ${tool} is not installed "
                          "(scripts/setup-debian.sh installs it)")
    endif()
  endforeach()
endif()
