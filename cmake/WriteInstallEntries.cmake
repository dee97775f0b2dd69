# Runs at install time (cmake/Install.cmake sets the KORVAN_* variables first):
# writes the menu entry, and keep-online's systemd user unit when korvan-cli
# is installed, naming the final prefix's programs and shared folder.
foreach(var KORVAN_BINDIR KORVAN_SHARED_DIR)
  if(NOT IS_ABSOLUTE "${${var}}")
    set(${var} "${CMAKE_INSTALL_PREFIX}/${${var}}")
  endif()
endforeach()
set(KORVAN_EXEC "${KORVAN_BINDIR}/Korvan")
set(KORVAN_CLI "${KORVAN_BINDIR}/korvan-cli")
set(KORVAN_PATH "${KORVAN_SHARED_DIR}")
# Exec= and ExecStart= quote the program; these characters would need escapes
# that the other keys do not share (systemd expands % and $ even in quotes),
# and no sane prefix holds them.
string(REGEX MATCH "[\"`$\\%\n]" bad "${KORVAN_EXEC}${KORVAN_PATH}")
if(bad)
  message(FATAL_ERROR "Korvan: install folders must not contain \" ` $ \\ % or a newline: "
    "${KORVAN_EXEC} ${KORVAN_PATH}")
endif()
configure_file("${KORVAN_DESKTOP_IN}" "${KORVAN_DESKTOP_OUT}" @ONLY)
if(KORVAN_UNIT_IN)
  configure_file("${KORVAN_UNIT_IN}" "${KORVAN_UNIT_OUT}" @ONLY)
endif()
