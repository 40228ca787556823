# Parameter text in both forms, a setting from client.ini, a log line; through the
# installed interface of voridevedoz.
add_executable(vdz_support_demo ${CMAKE_CURRENT_LIST_DIR}/support_demo.cpp)
target_link_libraries(vdz_support_demo PRIVATE voridevedoz)
target_include_directories(vdz_support_demo PRIVATE ${CMAKE_SOURCE_DIR}/support)
