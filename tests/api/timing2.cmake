# Timing-module parameter sets and the earlier timing calls.
vdz_add_gtest(timing2_list_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/timing2_list_test.cpp)
vdz_add_gtest(timing2_db_test PG SOURCES ${CMAKE_CURRENT_LIST_DIR}/timing2_db_test.cpp
  TIMEOUT 120)
# The protocol choice holds for the life of a process: the V2 cases run in their own.
add_executable(timing2_v2_test ${CMAKE_CURRENT_LIST_DIR}/timing2_v2_test.cpp)
target_link_libraries(timing2_v2_test PRIVATE vdz_testlib GTest::gtest GTest::gtest_main)
add_test(NAME timing2_v2 COMMAND timing2_v2_test)
set_tests_properties(timing2_v2 PROPERTIES TIMEOUT 60
  ENVIRONMENT "FERRYD_GRPC=grpc://127.0.0.1:1/nosite;SETUPSERVERNAME=127.0.0.3/tkv:5432:setup")
vdz_add_gtest(timing2_v1v2_test PG SOURCES ${CMAKE_CURRENT_LIST_DIR}/timing2_v1v2_test.cpp
  LIBS engine_peers TIMEOUT 120)
