# What an installation holds, and the Debian package made from it (scripts/package.sh).
#
# Linux: the three programs with their resource folder beside them in lib/lumaret
# (the programs find it next to their own file), commands in bin as links, desktop
# entries and icons. Windows: the programs, resources/ and a read-me in one folder,
# which is the portable zip and what the installer (packaging/windows) copies. Both ship
# the notices of the third-party code built into the programs (the flasher stub).
set(LUMARET_NOTICES ${CMAKE_SOURCE_DIR}/packaging/notices/THIRD-PARTY-NOTICES.txt)
if(WIN32)
  install(TARGETS lumaret lumaret-factory lumaret-cli RUNTIME DESTINATION .)
  install(FILES ${LUMARET_NOTICES} DESTINATION .)
  install(DIRECTORY ${RES_OUT}/ DESTINATION resources
          PATTERN ".stamp" EXCLUDE PATTERN "l.l" EXCLUDE)
  return()
endif()

set(LUMARET_LIBDIR lib/lumaret)
install(TARGETS lumaret lumaret-factory lumaret-cli RUNTIME DESTINATION ${LUMARET_LIBDIR})
# The language file is the user's; a build folder may hold one from a test start.
install(DIRECTORY ${RES_OUT}/ DESTINATION ${LUMARET_LIBDIR}/resources
        PATTERN ".stamp" EXCLUDE PATTERN "l.l" EXCLUDE)
foreach(program lumaret lumaret-factory lumaret-cli)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK ../${LUMARET_LIBDIR}/${program}
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\" SYMBOLIC)")
endforeach()
install(FILES ${LUMARET_NOTICES} DESTINATION share/doc/lumaret)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/lumaret.desktop
              ${CMAKE_SOURCE_DIR}/packaging/linux/lumaret-factory.desktop
        DESTINATION share/applications)
# Access to the boards' USB serial adapters without a group change (uaccess), and no
# ModemManager probing them.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/60-lumaret-serial.rules DESTINATION lib/udev/rules.d)

# Desktop icons, drawn like the window icons.
set(ICONS_OUT ${CMAKE_BINARY_DIR}/icons)
add_custom_command(OUTPUT ${ICONS_OUT}/.stamp
  COMMAND ${SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/packaging/linux/desktop_icons.py ${ICONS_OUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${ICONS_OUT}/.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/linux/desktop_icons.py ${CMAKE_SOURCE_DIR}/scripts/make_artwork.py
  VERBATIM)
add_custom_target(lumaret_desktop_icons ALL DEPENDS ${ICONS_OUT}/.stamp)
install(DIRECTORY ${ICONS_OUT}/ DESTINATION share/icons/hicolor PATTERN ".stamp" EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumaret)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Lumaret developers <lumaret@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Toolkit for ESP32-based laser-engraver controller boards")
set(CPACK_PACKAGE_DESCRIPTION
  "Writes or erases the board's firmware over USB serial, prepares up to four boards at
once on a factory line (flash-voltage eFuse, then the firmware), scans G-code files
for their X/Y bounds, reads and writes the board's Grbl settings and gives the board
Wi-Fi credentials. Programs: lumaret (windows), lumaret-factory (the factory window),
lumaret-cli (every job from the command line).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies as the binaries need them (dpkg-shlibdeps on the staged programs).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Chinese texts need a font that has the glyphs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/linux/postinst
                                       ${CMAKE_SOURCE_DIR}/packaging/linux/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
