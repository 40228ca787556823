# The C example of the main road, built as C in the tree so that a change of the C
# interface that breaks it fails the build; the demo step builds it again against the
# installed header.
add_executable(retrieve_demo ${CMAKE_SOURCE_DIR}/examples/retrieve_demo.c)
set_target_properties(retrieve_demo PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON
  C_EXTENSIONS OFF LINKER_LANGUAGE CXX)  # C++ link: the library's runtime (and sanitizers')
target_link_libraries(retrieve_demo PRIVATE voridevedoz)
target_include_directories(retrieve_demo PRIVATE ${CMAKE_SOURCE_DIR}/api/c ${CMAKE_SOURCE_DIR}/support)
