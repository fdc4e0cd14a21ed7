# Run by cpack once the files are staged. Only the Debian package carries the
# units of the bridge and of the web server: they name /usr/bin/tq615rigd and
# /usr/bin/tq615web, where the package alone puts them. Installed where
# Debian 12 keeps units, neither enabled nor started.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(COPY ${CPACK_TQ615_SERVICES}
     DESTINATION "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/lib/systemd/system"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
