# Tests of libRTFerryClient. rt_fakes holds the scripted real-time server, the byte builders
# and the test programs' has_cap_sys_nice.
add_library(rt_fakes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fakes/FakeRTServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakes/has_cap_sys_nice.cpp)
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
