# Run by cpack once the files are staged. A Debian package names its licence
# "copyright" and carries a changelog; the other packages stay as installed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_TQ615_DOCDIR}")
file(RENAME "${doc}/LICENSE" "${doc}/copyright")
execute_process(COMMAND "${CPACK_TQ615_GZIP}" -9n -c "${CPACK_TQ615_CHANGELOG}"
                OUTPUT_FILE "${doc}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
