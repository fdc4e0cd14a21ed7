# Run by cpack once the files are staged. Only the Debian package carries the
# bridge's unit: it names /usr/bin/tq615rigd, where the package alone puts it.
# Installed where Debian 12 keeps units, neither enabled nor started.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(COPY "${CPACK_TQ615_SERVICE}"
     DESTINATION "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/lib/systemd/system"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
