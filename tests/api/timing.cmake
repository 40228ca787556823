vdz_add_gtest(DTScore_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DTScore_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DTSfakeSource.h)
vdz_add_gtest(DTSchTimeParams_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DTSchTimeParams_test.cpp)
