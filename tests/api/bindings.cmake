# Element converters, release functions and type and text helpers.
vdz_add_gtest(retrieve_helpers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/retrieve_helpers_test.cpp)
# The binding conventions without a server: argument counts, widths, text indirection.
vdz_add_gtest(bindings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bindings_test.cpp
  ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini)
# The bindings over real retrievals at the test transfer server on loopback.
vdz_add_gtest(bindings_server_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bindings_server_test.cpp
  LIBS ferryd_transfer_server ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
