# zavix_add_test(<name> LABEL <subsystem> SOURCES ... [LIBS ...] [ENV ...]
#                [TIMEOUT s] [PROCESSORS n] [SERIAL])
#
# One QtTest executable registered with CTest under the subsystem's label, so
# that `ctest -L core` runs one subsystem. GUI-less Qt by default; QML tests
# that need real OpenGL run under xvfb-run themselves.
#
# A test that cannot run here (it needs root for namespaces of its own, a TUN
# device, ...) exits with ZAVIX_TEST_SKIPPED, or skips its initTestCase (QSKIP),
# which runs none of its cases: CTest reports either as skipped, not passed.
set(ZAVIX_TEST_SKIPPED 77)
set(ZAVIX_TESTING_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zavix_add_test name)
  cmake_parse_arguments(T "SERIAL" "LABEL;TIMEOUT;PROCESSORS" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  _zavix_test_properties(${name} "${T_LABEL}" "${T_TIMEOUT}" "${T_SERIAL}" "${T_ENV}"
    "${T_PROCESSORS}")
endfunction()

# zavix_add_qml_test(<name> LABEL <subsystem> QML <file.qml> [HARNESS <target>]
#                    [SEED <folder>] [LINK <program> ...] [SERVICES] [LOCAL_SERVICE]
#                    [DISPLAY] [ENV ...] [TIMEOUT s] [PROCESSORS n] [SERIAL])
#
# One Qt Quick Test file run by a QML test program (by default zavix_qmltest,
# app/tests): the real view model in a private program folder and namespace.
# SEED copies a folder into the program folder first (settings file, stand-in
# state "winsim/state.json", other files); LINK links programs of the build's
# program folder into it; SERVICES starts the local HTTPS fixture that plays
# the service's hosts; LOCAL_SERVICE runs the program inside the whole local
# service (scripts/local-service.sh: real OpenVPN servers at two sites, V2Ray),
# and reports the test skipped when the service cannot run; DISPLAY runs it on
# a private X display with software OpenGL (app/tests/with-display.sh), as
# users see the UI, skipped without Xvfb. See app/tests/README.md.
function(zavix_add_qml_test name)
  cmake_parse_arguments(T "SERIAL;SERVICES;LOCAL_SERVICE;DISPLAY"
    "LABEL;TIMEOUT;QML;HARNESS;SEED;PROCESSORS"
    "LINK;ENV" ${ARGN})
  if(NOT T_HARNESS)
    set(T_HARNESS zavix_qmltest)
  endif()
  get_filename_component(qml ${T_QML} ABSOLUTE)
  set(command $<TARGET_FILE:${T_HARNESS}> -input ${qml})
  if(T_LOCAL_SERVICE)
    # Its tunnels run beside other tests': from a program folder of its own.
    set(command sh ${CMAKE_SOURCE_DIR}/app/tests/own-folder.sh ${CMAKE_BINARY_DIR}/tests/own/${name}
      ${command})
    set(command bash ${CMAKE_SOURCE_DIR}/scripts/local-service.sh ${command})
  endif()
  if(T_DISPLAY)
    # Xvfb outside the local service's namespaces: its socket is reachable inside.
    set(command sh ${CMAKE_SOURCE_DIR}/app/tests/with-display.sh ${command})
  endif()
  add_test(NAME ${name} COMMAND ${command})
  if(T_DISPLAY)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  set(env ${T_ENV})
  if(T_SEED)
    get_filename_component(seed ${T_SEED} ABSOLUTE)
    list(APPEND env "ZAVIX_QMLTEST_SEED=${seed}")
  endif()
  if(T_LINK)
    list(JOIN T_LINK ":" links)
    list(APPEND env "ZAVIX_QMLTEST_LINK=${links}")
  endif()
  if(T_SERVICES)
    list(APPEND env "ZAVIX_QMLTEST_SERVICES=1")
  endif()
  _zavix_test_properties(${name} "${T_LABEL}" "${T_TIMEOUT}" "${T_SERIAL}" "${env}"
    "${T_PROCESSORS}")
  if(T_LOCAL_SERVICE)
    set_property(TEST ${name} APPEND PROPERTY SKIP_REGULAR_EXPRESSION "local-service: needs ")
  endif()
endfunction()

# Label, time limit, environment and sanitizer options of one registered test.
function(_zavix_test_properties name label timeout serial env processors)
  if(NOT timeout)
    set(timeout 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${label}"
    TIMEOUT ${timeout}
    SKIP_RETURN_CODE ${ZAVIX_TEST_SKIPPED}
    SKIP_REGULAR_EXPRESSION "SKIP   : [^ ]+::initTestCase\\(\\)"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;ZAVIX_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ZAVIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};${env}")
  if(ZAVIX_SANITIZE MATCHES "address")
    # Full stacks, so that the suppressions can name the library a leak comes from.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "ASAN_OPTIONS=fast_unwind_on_malloc=0"
      "LSAN_OPTIONS=fast_unwind_on_malloc=0:suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp")
  endif()
  if(serial)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  # A test that keeps several processors busy (a virtual X server drawing with software OpenGL,
  # real tunnels) counts as that many of `ctest -j`'s.
  if(processors)
    set_tests_properties(${name} PROPERTIES PROCESSORS ${processors})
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

# zavix_tsan_watch(<regex> <test>...)
#
# Thread-sanitizer builds only: these tests fail on a data race whose accessing frame matches
# <regex>, and only on such a race. Debian's Qt hands queued signals between threads out of the
# sanitizer's sight, so a test that runs the view model also reports races inside Qt.
function(zavix_tsan_watch regex)
  if(NOT ZAVIX_SANITIZE MATCHES "thread")
    return()
  endif()
  foreach(name ${ARGN})
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "TSAN_OPTIONS=exitcode=0")
    set_property(TEST ${name} APPEND PROPERTY FAIL_REGULAR_EXPRESSION "#[01] ${regex}")
  endforeach()
endfunction()

# zavix_tsan_watch_own(<test>...)
#
# zavix_tsan_watch for the tests that stress our own locks and lifetimes: they fail on a data
# race whose accessing frame is in this project's sources. A race reported only inside Qt's
# hand-overs (QtTest's watchdog thread ending, a posted event crossing threads) does not fail them.
# The sanitizer names a frame's file as it was compiled: the source folder's absolute path,
# which CMake gives the compiler, or a path relative to the build folder.
function(zavix_tsan_watch_own)
  string(REGEX REPLACE "([][.*+?^$()|\\])" "\\\\\\1" source_dir "${CMAKE_SOURCE_DIR}")
  zavix_tsan_watch("[^#]* (${source_dir}/|(\\.\\./)+)(app|connection|core|domain|launcher|platform|services|system)/" ${ARGN})
endfunction()
