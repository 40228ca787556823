# Shared support: one test program per class (the logger and the settings keep
# process-wide state, so each gets its own process).
vdz_add_gtest(CParam_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CParam_test.cpp)
vdz_add_gtest(CParamSet_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CParamSet_test.cpp)
vdz_add_gtest(CMLogging_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CMLogging_test.cpp)
vdz_add_gtest(CClientEnvironment_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CClientEnvironment_test.cpp)
vdz_add_gtest(CSleep_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CSleep_test.cpp)
vdz_add_gtest(ThreadPool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ThreadPool_test.cpp)
vdz_add_gtest(CParamSet_pg_test PG SOURCES ${CMAKE_CURRENT_LIST_DIR}/CParamSet_pg_test.cpp)
