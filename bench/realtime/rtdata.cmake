vdz_add_bench(rt_yuv_bench RT SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt_yuv_bench.cpp)
