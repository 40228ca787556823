# Tests of the data calls, messages and bindings, the QRT interface and the camera helpers.
vdz_add_gtest(rt_camera_test RT TIMEOUT 60 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTCamera_test.cpp)
vdz_add_gtest(rt_data_calls_test RT TIMEOUT 120 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTCdata_api_test.cpp)
vdz_add_gtest(rt_bindings_test RT TIMEOUT 60 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTCbindings_test.cpp)
vdz_add_gtest(rt_qrt_test RT TIMEOUT 120 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QRT_test.cpp)
vdz_add_gtest(rt_qrt_bindings_test RT TIMEOUT 60 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QRTbindings_test.cpp)
vdz_add_gtest(rt_qrt_lookup_test RT PG TIMEOUT 120 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QRTlookup_test.cpp)
vdz_add_gtest(rt_queue_bound_test RT TIMEOUT 120 LIBS rt_fakes SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/RTCqueue_bound_test.cpp)
