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

# End to end with a real OpenVPN tunnel in the fixture's namespaces; runs from the program
# folder, where the driver finds the OpenVPN stand-in. Serial: the driver looks for a running
# OpenVPN by its path, and would find (and try to take over) one of another test.
zavix_add_test(tst_connectionthreadopenvpn LABEL connection TIMEOUT 240 SERIAL
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/tst_connectionthreadopenvpn.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/fakeviewmodel.h
  LIBS zavix_connection zavix_tunnel_fixture zavix_system_testsupport)
set_target_properties(tst_connectionthreadopenvpn PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
