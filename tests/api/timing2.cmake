# Timing-module parameter sets and the earlier timing calls.
vdz_add_gtest(timing2_list_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/timing2_list_test.cpp)
