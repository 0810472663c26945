# What `cmake --install` puts in place and how CPack packs it:
#
#   Linux:   bin/vrel, bin/vrel-render, share/doc/vrel/ (README.md, LICENSE, docs/) and
#            share/vrel/scenes/ (the example scenes), packed
#            as vrel-<version>-Linux.tar.gz and vrel_<version>_<arch>.deb
#   Windows: vrel.exe, vrel-render.exe, README.md, LICENSE, docs/ and scenes/ side by side, packed as
#            vrel-<version>-win64.zip (or -win32 from the 32-bit build)
#
#   cmake --install build/release --prefix /usr/local
#   cpack --config build/release/CPackConfig.cmake -B build/release/packages
#
# tests/package/ installs and unpacks these and renders a golden frame from each.
include(GNUInstallDirs)

if(WIN32)
  # A Windows user unpacks the zip and starts vrel.exe where it lies; the README beside it.
  set(VREL_INSTALL_BINDIR .)
  set(VREL_INSTALL_DOCDIR .)
else()
  set(VREL_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(VREL_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})  # share/doc/vrel
endif()

install(TARGETS vrel vrel-render RUNTIME DESTINATION ${VREL_INSTALL_BINDIR})
# The README links docs/ by relative paths, so docs/ goes beside it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${VREL_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${VREL_INSTALL_DOCDIR}/docs)
# The example scenes, which docs/scenes.md describes: share/vrel/scenes, or scenes/ in the zip.
if(WIN32)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/scenes/ DESTINATION scenes)
else()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/scenes/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vrel/scenes)
endif()

set(CPACK_PACKAGE_NAME vrel)
set(CPACK_PACKAGE_VENDOR "vrel developers")
set(CPACK_PACKAGE_CONTACT "vrel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time CPU ray tracer with a stackless kd-tree walk")
set(CPACK_PACKAGE_DESCRIPTION
    "vrel ray-traces a cluster of spheres lit by three moving coloured lights, with hard shadows and mirror reflections, in a window you fly through with the keyboard (vrel), or headless to PNG or PPM files (vrel-render). A kd-tree whose cells know their neighbouring faces lets each ray walk from cell to cell without a stack.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ DEB)
endif()

# The .deb: its run-time dependencies come from the binaries themselves (dpkg-shlibdeps reads
# which shared libraries they load: SDL2, SDL2_ttf, libpng, the C and C++ libraries), with the
# versions the build machine's libraries demand.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # vrel_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The overlay's font is opened by its path at run time (platform/window.cmake), which no
# library dependency brings along.
if(VREL_MONOSPACED_FONT MATCHES "^/usr/share/fonts/truetype/dejavu/")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
endif()

include(CPack)
