# Installation for host developers (cmake --install) and the Debian package
# (cpack): headers, the module, the host tool, a CMake package and a
# pkg-config file, all relocatable, so any prefix works.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELMORA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/velmora)
# A plug-in, not a library to link: in a folder of its own.
set(VELMORA_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/velmora)
set(VELMORA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VelmoraReader)
set(VELMORA_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(VELMORA_MODULE_FILE VelmoraFFmpegReader.so)

# A soname lets hosts link the module for the utility library it exports;
# loading it with dlopen is unchanged.
target_link_options(VelmoraFFmpegReader PRIVATE -Wl,-soname,${VELMORA_MODULE_FILE})
install(TARGETS VelmoraFFmpegReader LIBRARY DESTINATION ${VELMORA_INSTALL_MODULEDIR} COMPONENT Runtime)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelmoraReaderConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VelmoraReaderConfig.cmake
  INSTALL_DESTINATION ${VELMORA_INSTALL_CMAKEDIR}
  PATH_VARS VELMORA_INSTALL_INCLUDEDIR VELMORA_INSTALL_MODULEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VelmoraReaderConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VelmoraReaderConfig.cmake ${CMAKE_BINARY_DIR}/VelmoraReaderConfigVersion.cmake
  DESTINATION ${VELMORA_INSTALL_CMAKEDIR} COMPONENT Development)

# The .pc file finds the prefix from its own place.
file(RELATIVE_PATH VELMORA_PC_TO_PREFIX /prefix/${VELMORA_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" VELMORA_PC_TO_PREFIX "${VELMORA_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velmora-reader.pc.in ${CMAKE_BINARY_DIR}/velmora-reader.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/velmora-reader.pc DESTINATION ${VELMORA_INSTALL_PKGCONFIGDIR} COMPONENT Development)

# Documentation under the package's own name, with the copyright file
# Debian's policy asks for beside it.
set(VELMORA_PACKAGE_NAME velmora-ffmpeg-reader)
set(VELMORA_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELMORA_PACKAGE_NAME})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright
  DESTINATION ${VELMORA_INSTALL_DOCDIR} COMPONENT Development)

# cpack -G DEB in the build folder makes the Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELMORA_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "Velmora reader developers <reader@velmora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FFmpeg reader module for Velmora hosts, its host tool and SDK headers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# Library dependencies (FFmpeg, libuuid, libstdc++) from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Binaries stripped; their debugging symbols go to a -dbgsym package of
# their own, found by build ID, as Debian's own packages do.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The host tool makes its demo clip with the ffmpeg program.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
include(CPack)
