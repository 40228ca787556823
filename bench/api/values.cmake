# YUV 4:2:2 to RGB on one camera frame against the plain loop.
vdz_add_bench(yuv_convert_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/yuv_convert_bench.cpp)
target_include_directories(yuv_convert_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/api)
