# Connection objects and the worker thread: PlatformConnectionCustom, Connection (remote-access
# dialling and hand-off to OpenVPN) and ConnectionThread. Included by CMakeLists.txt.
target_sources(zavix_connection PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/platformconnectioncustom.h
  ${CMAKE_CURRENT_LIST_DIR}/platformconnectioncustom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection.h
  ${CMAKE_CURRENT_LIST_DIR}/connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connectionthread.h
  ${CMAKE_CURRENT_LIST_DIR}/connectionthread.cpp)
target_link_libraries(zavix_connection PUBLIC zavix_platform_ras zavix_system zavix_domain)

zavix_add_test(tst_connectionras LABEL connection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/tst_connectionras.cpp
  LIBS zavix_connection)

# Over the system layer's stand-in state, in a network namespace of its own like the
# system-layer tests: nothing here can reach this host's routes, DNS or firewall.
zavix_add_test(tst_connectionthread LABEL connection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/tst_connectionthread.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/fakeviewmodel.h
  LIBS zavix_connection zavix_system_testsupport)
set_target_properties(tst_connectionthread PROPERTIES CROSSCOMPILING_EMULATOR "unshare;-n")
