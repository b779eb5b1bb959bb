# zavix_add_test(<name> LABEL <subsystem> SOURCES ... [LIBS ...] [ENV ...]
#                [TIMEOUT s] [SERIAL])
#
# One QtTest executable registered with CTest under the subsystem's label, so
# that `ctest -L core` runs one subsystem. GUI-less Qt by default; QML tests
# that need real OpenGL run under xvfb-run themselves.
#
# A test that cannot run here (it needs root for namespaces of its own, a TUN
# device, ...) exits with ZAVIX_TEST_SKIPPED, which CTest reports as skipped
# rather than passed.
set(ZAVIX_TEST_SKIPPED 77)
set(ZAVIX_TESTING_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zavix_add_test name)
  cmake_parse_arguments(T "SERIAL" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABEL}"
    TIMEOUT ${T_TIMEOUT}
    SKIP_RETURN_CODE ${ZAVIX_TEST_SKIPPED}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;ZAVIX_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ZAVIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};${T_ENV}")
  if(ZAVIX_SANITIZE MATCHES "address")
    # Full stacks, so that the suppressions can name the library a leak comes from.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "ASAN_OPTIONS=fast_unwind_on_malloc=0"
      "LSAN_OPTIONS=fast_unwind_on_malloc=0:suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp")
  endif()
  if(T_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# zavix_test_in_own_netns(<name>)
#
# Runs the test in a network namespace of its own (a guard that nothing it
# does reaches this host's network), or reports it skipped where no namespace
# can be made.
function(zavix_test_in_own_netns name)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/bin/sh;${ZAVIX_TESTING_DIR}/netns-launcher.sh")
endfunction()
