# A real-time transfer server serving blocks, for the real-time step and examples/rt_receive.c.
add_executable(vdz_rt_demo_server ${CMAKE_CURRENT_LIST_DIR}/rt_demo_server.cpp)
target_link_libraries(vdz_rt_demo_server PRIVATE rt_fakes)
