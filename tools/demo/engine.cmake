# The demo shot opened over both paths of the retrieval engine with the test peers. The
# descriptor is not exported, so the program links the static library of all objects.
add_executable(vdz_engine_demo ${CMAKE_CURRENT_LIST_DIR}/engine_demo.cpp
  ${CMAKE_SOURCE_DIR}/tests/engine/peers/line_peer.cpp
  ${CMAKE_SOURCE_DIR}/tests/engine/peers/grpc_double.cpp)
target_link_libraries(vdz_engine_demo PRIVATE vdz_testlib)
target_include_directories(vdz_engine_demo PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine/peers)
target_compile_definitions(vdz_engine_demo PRIVATE VDZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
