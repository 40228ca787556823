# Opening forms on the index-database path, against the PostgreSQL fixture and the transfer
# server.
vdz_add_gtest(retrieve_open_pg_test SOURCES retrieve_open_pg_test.cpp LIBS ferryd_transfer_server
  PG ENV RETRIEVE_CLIENT_INI=${CMAKE_SOURCE_DIR}/etc/client.ini TIMEOUT 240)
