# Read by CPack once per generator: each package has its own file name, and the zip holds one
# folder, lumivale-<version>, that a user unpacks anywhere.
if(CPACK_GENERATOR STREQUAL "ZIP")
    set(CPACK_PACKAGE_FILE_NAME "lumivale-${CPACK_PACKAGE_VERSION}-windows-x64")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    set(CPACK_PACKAGING_INSTALL_PREFIX "/lumivale-${CPACK_PACKAGE_VERSION}")
elseif(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_PACKAGE_FILE_NAME "lumivale-${CPACK_PACKAGE_VERSION}-setup")
endif()
