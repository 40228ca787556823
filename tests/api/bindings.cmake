# Element converters, release functions and type and text helpers.
vdz_add_gtest(retrieve_helpers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/retrieve_helpers_test.cpp)
# The binding conventions without a server: argument counts, widths, text indirection.
vdz_add_gtest(bindings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bindings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bind_cells.h
  ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini)
# The bindings over real retrievals at the test transfer server on loopback.
vdz_add_gtest(bindings_server_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bindings_server_test.cpp
  LIBS ferryd_transfer_server ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
# The timing bindings on the index-database path, against the PostgreSQL fixture.
vdz_add_gtest(bindings_timing_pg_test PG SOURCES ${CMAKE_CURRENT_LIST_DIR}/bindings_timing_pg_test.cpp
  TIMEOUT 120)
# The open binding on the index-database path, against the PostgreSQL fixture.
vdz_add_gtest(bindings_index_pg_test PG SOURCES ${CMAKE_CURRENT_LIST_DIR}/bindings_index_pg_test.cpp
  LIBS ferryd_transfer_server ENV RETRIEVE_CLIENT_INI=${CMAKE_SOURCE_DIR}/etc/client.ini
  TIMEOUT 120)
