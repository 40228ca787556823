# Time axis of the timing calls; needs the in-process gRPC double of the engine tests.
if(TARGET engine_peers)
  vdz_add_bench(dts_time_axis_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/DTStimeAxis_bench.cpp
    LIBS engine_peers)
  target_include_directories(dts_time_axis_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/api)
endif()
