# Runs at install time (cmake/Install.cmake sets the KORVAN_* variables first):
# writes the menu entry with the final prefix's program and shared folder.
foreach(var KORVAN_BINDIR KORVAN_SHARED_DIR)
  if(NOT IS_ABSOLUTE "${${var}}")
    set(${var} "${CMAKE_INSTALL_PREFIX}/${${var}}")
  endif()
endforeach()
set(KORVAN_EXEC "${KORVAN_BINDIR}/Korvan")
set(KORVAN_PATH "${KORVAN_SHARED_DIR}")
# Exec= quotes the program; these characters would need escapes that the
# other keys do not share, and no sane prefix holds them.
string(REGEX MATCH "[\"`$\\%\n]" bad "${KORVAN_EXEC}${KORVAN_PATH}")
if(bad)
  message(FATAL_ERROR "Korvan: install folders must not contain \" ` $ \\ % or a newline: "
    "${KORVAN_EXEC} ${KORVAN_PATH}")
endif()
configure_file("${KORVAN_DESKTOP_IN}" "${KORVAN_DESKTOP_OUT}" @ONLY)
