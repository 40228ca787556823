# Tests of libRTFerryClient. rt_fakes holds the scripted real-time server and the byte
# builders; the test programs take the library's own has_cap_sys_nice unless they define one.
add_library(rt_fakes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fakes/FakeRTServer.cpp)
target_include_directories(rt_fakes PUBLIC ${CMAKE_CURRENT_LIST_DIR}/fakes)
target_link_libraries(rt_fakes PUBLIC Threads::Threads)

vdz_add_gtest(rt_pure_test RT TIMEOUT 60 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTUdpAssembler_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTTcpFramer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTCtrlReply_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTSocket_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RTBlock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/has_cap_sys_nice_test.cpp)

vdz_add_gtest(rt_dataport_test RT TIMEOUT 120 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CRTFerryDataPort_test.cpp)

vdz_add_gtest(rt_ctrlport_test RT TIMEOUT 120 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CRTFerryCtrlPort_test.cpp)

vdz_add_gtest(rt_task_test RT TIMEOUT 120 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CRTCdata_test.cpp)
vdz_add_gtest(rt_recvlog_test RT TIMEOUT 60 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CRTCdata_log_test.cpp)

vdz_add_gtest(rt_descriptor_test RT TIMEOUT 180 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CRTCdescriptor_test.cpp)
vdz_add_gtest(rt_descriptor_ids_test RT TIMEOUT 60 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CRTCdescriptor_ids_test.cpp)
vdz_add_gtest(rt_scheduling_test RT TIMEOUT 60 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTCscheduling_test.cpp)
vdz_add_gtest(rt_open_settings_test RT TIMEOUT 60 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTCopen_settings_test.cpp)
vdz_add_gtest(rt_default_port_test RT TIMEOUT 60 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTCdefault_port_test.cpp)
vdz_add_gtest(rt_lookup_test RT PG TIMEOUT 120 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTCServerLookup_test.cpp)
vdz_add_gtest(rt_threads_test RT TIMEOUT 180 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTCthreads_test.cpp)

# The shared library as programs load it: C programs linked against it with and without a
# has_cap_sys_nice of their own, and Python's ctypes, which defines none (not under the
# sanitizers, whose runtimes a Python process does not start with).
foreach(prog cap_default cap_own)
  add_executable(rt_${prog} ${CMAKE_CURRENT_LIST_DIR}/${prog}.c)
  target_include_directories(rt_${prog} PRIVATE ${CMAKE_SOURCE_DIR}/realtime)
  target_link_libraries(rt_${prog} PRIVATE RTFerryClient)
  # The sanitizers' C++ runtimes come with the C++ driver.
  set_target_properties(rt_${prog} PROPERTIES LINKER_LANGUAGE CXX)
  add_test(NAME rt_${prog} COMMAND rt_${prog})
  set_tests_properties(rt_${prog} PROPERTIES TIMEOUT 60)
endforeach()
add_executable(rt_reload ${CMAKE_CURRENT_LIST_DIR}/reload.c)
target_link_libraries(rt_reload PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(rt_reload PROPERTIES LINKER_LANGUAGE CXX)
add_dependencies(rt_reload RTFerryClient)
add_test(NAME rt_reload COMMAND rt_reload $<TARGET_FILE:RTFerryClient>)
set_tests_properties(rt_reload PROPERTIES TIMEOUT 60)
if(VDZ_SANITIZE AND NOT VDZ_TSAN)
  # The settings tables the library shares with voridevedoz are kept for the process's life
  # on purpose; unloaded, they show as leaks of about 130 bytes per load.
  set_tests_properties(rt_reload PROPERTIES ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
endif()
if(NOT VDZ_SANITIZE)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME rt_ctypes_load COMMAND Python3::Interpreter
      ${CMAKE_CURRENT_LIST_DIR}/ctypes_load.py $<TARGET_FILE:RTFerryClient>)
    set_tests_properties(rt_ctypes_load PROPERTIES TIMEOUT 60)
  endif()
endif()
vdz_add_gtest(rt_failure_reasons_test RT TIMEOUT 60 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTCfailure_reasons_test.cpp)
