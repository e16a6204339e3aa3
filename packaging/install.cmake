# What `cmake --install` puts on a station, and the Debian package made from it with CPack.
include(GNUInstallDirs)
# Installing (and CPack) takes what is built and builds nothing itself, so the package test
# never starts a build of the whole tree from inside a test run; scripts/package.sh builds first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Manual pages from the same option tables as --help.
add_executable(sondel-man-pages src/sondel/man_pages_main.cpp)
target_link_libraries(sondel-man-pages PRIVATE sondel_cli)
set(SONDEL_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(SONDEL_MAN_PAGES ${SONDEL_MAN_DIR}/sondel.1 ${SONDEL_MAN_DIR}/sondel-chipsim.1)
add_custom_command(
  OUTPUT ${SONDEL_MAN_PAGES} ${SONDEL_MAN_DIR}/sondel.1.gz ${SONDEL_MAN_DIR}/sondel-chipsim.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SONDEL_MAN_DIR}
  COMMAND sondel-man-pages ${SONDEL_MAN_DIR}
  COMMAND gzip -9nkf ${SONDEL_MAN_PAGES}
  DEPENDS sondel-man-pages
  COMMENT "Manual pages from the option tables")
add_custom_target(man_pages ALL DEPENDS ${SONDEL_MAN_DIR}/sondel.1.gz ${SONDEL_MAN_DIR}/sondel-chipsim.1.gz)

install(TARGETS sondel sondel-chipsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS sondel-guard RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/sondel)
# Why the guard is linked statically, for lintian.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME sondel)
install(FILES ${SONDEL_MAN_DIR}/sondel.1.gz ${SONDEL_MAN_DIR}/sondel-chipsim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(SONDEL_GUI)
  install(FILES packaging/sondel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/sondel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples USE_SOURCE_PERMISSIONS
        PATTERN .gitignore EXCLUDE PATTERN __pycache__ EXCLUDE)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sondel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Sondel developers <sondel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bench and production test tool for BLE radio chips")
set(CPACK_PACKAGE_DESCRIPTION
    "Drives a BLE radio chip's firmware over HCI on a serial port: radio tests, registers, crystal trims, RSSI and offset, PER sweeps and a production chip test on up to 16 slots, from a shell, one-shot commands or a Qt window. Includes a virtual chip, sondel-chipsim.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The libraries' packages come from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The default manufacturing utility and the examples are Python scripts; the dashboard's page
# draws its charts with Chart.js, which the program serves from Debian's package. Recommended,
# not required: the tool works without either, and apt installs recommendations by default.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, libjs-chart.js")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ser2net")
include(CPack)
