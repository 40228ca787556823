# The timing calls end to end: V1 on the fixture database, V2 on the gRPC double, and the
# protocol choice in processes of their own.
vdz_add_gtest(DTSframe_test PG SOURCES ${CMAKE_CURRENT_LIST_DIR}/DTSframe_test.cpp TIMEOUT 120)
vdz_add_gtest(DTSv2_test PG SOURCES ${CMAKE_CURRENT_LIST_DIR}/DTSv2_test.cpp
  LIBS engine_peers TIMEOUT 120)
add_executable(DTSprotocol_test ${CMAKE_CURRENT_LIST_DIR}/DTSprotocol_test.cpp)
target_link_libraries(DTSprotocol_test PRIVATE vdz_testlib GTest::gtest GTest::gtest_main)
add_test(NAME DTSprotocol_setting COMMAND DTSprotocol_test
  --gtest_filter=ProtocolFromSetting.*)
set_tests_properties(DTSprotocol_setting PROPERTIES TIMEOUT 60
  ENVIRONMENT "FERRYD_GRPC=grpc://127.0.0.1:1/nosite")
add_test(NAME DTSprotocol_plain COMMAND DTSprotocol_test
  --gtest_filter=ProtocolFromText.PlainTextChoosesV1ForGood)
set_tests_properties(DTSprotocol_plain PROPERTIES TIMEOUT 60
  ENVIRONMENT_MODIFICATION "FERRYD_GRPC=unset:")
add_test(NAME DTSprotocol_scheme COMMAND DTSprotocol_test
  --gtest_filter=ProtocolFromText.SchemeChoosesV2ForGood)
set_tests_properties(DTSprotocol_scheme PROPERTIES TIMEOUT 60
  ENVIRONMENT_MODIFICATION "FERRYD_GRPC=unset:")
vdz_add_gtest(DTSdescriptor_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DTSdescriptor_test.cpp
  LIBS engine_peers TIMEOUT 120)
vdz_add_gtest(DTSdescriptorV1V2_test PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DTSdescriptorV1V2_test.cpp LIBS engine_peers TIMEOUT 120)
