# Opening forms on the index-database path, against the PostgreSQL fixture and the transfer
# server.
vdz_add_gtest(retrieve_open_pg_test SOURCES retrieve_open_pg_test.cpp LIBS ferryd_transfer_server
  PG ENV RETRIEVE_CLIENT_INI=${CMAKE_SOURCE_DIR}/etc/client.ini TIMEOUT 240)
# Index-road calls (timing calls and descriptor opens) on several threads at once.
vdz_add_gtest(index_threads_pg_test SOURCES index_threads_pg_test.cpp LIBS ferryd_transfer_server
  PG ENV RETRIEVE_CLIENT_INI=${CMAKE_SOURCE_DIR}/etc/client.ini TIMEOUT 300)
