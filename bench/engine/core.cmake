# A descriptor's open, shot and channel information and close on the loopback line peer,
# against the same request lines sent by hand.
vdz_add_bench(engine_core_bench SOURCES core_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/engine/peers/line_peer.cpp)
target_include_directories(engine_core_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine/peers)
