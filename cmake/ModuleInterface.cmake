# The identity of an interface between the programs and a module: the
# SHA-256 of the headers they share (the given ones and every header of the
# project those include, followed to the end), of the Qt they are built
# against and of the compiler. Any change to what crosses the boundary gives
# another identity, with nobody having to remember to raise a number; the
# loader refuses a module whose identity differs before any of its code runs
# (core/ModuleLoader). CMake runs again when one of the headers changes.
function(korvan_interface_identity out)
  set(pending ${ARGN})
  set(seen)
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${header})
    file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      if(EXISTS ${PROJECT_SOURCE_DIR}/src/${name})
        list(APPEND pending ${PROJECT_SOURCE_DIR}/src/${name})
      endif()
    endforeach()
  endwhile()
  list(SORT seen)
  set(text "Qt ${Qt6_VERSION}; ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}; ${CMAKE_SYSTEM_PROCESSOR}\n")
  foreach(header IN LISTS seen)
    file(SHA256 ${header} digest)
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${header})
    string(APPEND text "${name} ${digest}\n")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  endforeach()
  string(SHA256 identity "${text}")
  set(${out} ${identity} PARENT_SCOPE)
endfunction()
