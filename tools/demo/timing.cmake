# Time axis of a fixture-shot channel from its parameters and the index database's timing rows.
add_executable(vdz_timing_demo ${CMAKE_CURRENT_LIST_DIR}/timing_demo.cpp)
target_link_libraries(vdz_timing_demo PRIVATE voridevedoz)
target_include_directories(vdz_timing_demo PRIVATE ${CMAKE_SOURCE_DIR}/support
  ${CMAKE_SOURCE_DIR}/engine/timing)
