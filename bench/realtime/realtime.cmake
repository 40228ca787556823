vdz_add_bench(rt_loopback_bench RT SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt_loopback_bench.cpp)
target_include_directories(rt_loopback_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/realtime/fakes)
