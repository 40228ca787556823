# Opening forms on the index-database path, against the PostgreSQL fixture and the transfer
# server.
vdz_add_gtest(retrieve_open_pg_test SOURCES retrieve_open_pg_test.cpp LIBS ferryd_transfer_server
  PG ENV RETRIEVE_CLIENT_INI=${CMAKE_SOURCE_DIR}/etc/client.ini TIMEOUT 240)
# Index-road calls (timing calls and descriptor opens) on several threads at once.
vdz_add_gtest(index_threads_pg_test SOURCES index_threads_pg_test.cpp LIBS ferryd_transfer_server
  PG ENV RETRIEVE_CLIENT_INI=${CMAKE_SOURCE_DIR}/etc/client.ini TIMEOUT 300)
# Opens in a process without a free file descriptor, in a child process built against the
# shared library.
add_executable(fd_exhaustion_child fd_exhaustion_child.cpp)
target_link_libraries(fd_exhaustion_child PRIVATE voridevedoz)
target_include_directories(fd_exhaustion_child PRIVATE ${CMAKE_SOURCE_DIR}/api/c
  ${CMAKE_SOURCE_DIR}/support)
vdz_add_gtest(fd_exhaustion_pg_test SOURCES fd_exhaustion_pg_test.cpp LIBS ferryd_transfer_server
  PG ENV RETRIEVE_CLIENT_INI=${CMAKE_SOURCE_DIR}/etc/client.ini TIMEOUT 240)
target_compile_definitions(fd_exhaustion_pg_test PRIVATE
  VDZ_FD_CHILD="$<TARGET_FILE:fd_exhaustion_child>")
add_dependencies(fd_exhaustion_pg_test fd_exhaustion_child)
if(VDZ_SANITIZE AND NOT VDZ_SANITIZE STREQUAL "thread")
  target_compile_definitions(fd_exhaustion_pg_test PRIVATE VDZ_UBSAN_VPTR=1)
endif()
