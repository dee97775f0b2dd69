# The fuzz targets (fuzz/) need clang's libFuzzer, so they are built in a tree
# of their own, build/fuzz, configured with clang from this same source. Each
# target then runs for a few seconds as an ordinary test (label "fuzz"): its
# seed corpus first, then fresh inputs. scripts/fuzz runs them for longer.
find_program(KORVAN_CLANG NAMES clang-14 clang)
find_program(KORVAN_CLANGXX NAMES clang++-14 clang++)
if(NOT KORVAN_CLANG OR NOT KORVAN_CLANGXX)
  message(FATAL_ERROR "The fuzz targets need clang with its sanitizer and fuzzer runtime "
    "(scripts/install-deps installs them); -DKORVAN_FUZZ_TESTS=OFF builds without them.")
endif()
set(KORVAN_FUZZ_SECONDS 5 CACHE STRING "How long each fuzz target runs as a test")

include(ExternalProject)
ExternalProject_Add(korvan_fuzzers
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PROJECT_BINARY_DIR}/fuzz
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -DCMAKE_C_COMPILER=${KORVAN_CLANG}
    -DCMAKE_CXX_COMPILER=${KORVAN_CLANGXX}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DKORVAN_FUZZ=ON
    -DKORVAN_WERROR=${KORVAN_WERROR}
    -DKORVAN_TEST_OVERRIDES=${KORVAN_TEST_OVERRIDES}
    -DKORVAN_BUILD_TESTS=OFF
    -DKORVAN_FUZZ_TESTS=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target fuzzers
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")

file(GLOB KORVAN_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(src ${KORVAN_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  add_test(NAME fuzz_${name}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz --test ${KORVAN_FUZZ_SECONDS} ${name})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300
    ENVIRONMENT "KORVAN_FUZZ_BUILD_DIR=${PROJECT_BINARY_DIR}/fuzz")
endforeach()
