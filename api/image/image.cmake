# The YUV 4:2:2 image conversions.
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/yuv_convert.cpp)
