# The C interface: argument checks, sites, versions and settings without servers.
vdz_add_gtest(c_interface_test SOURCES c_interface_test.cpp
  ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini)
# Against the test transfer server on loopback.
vdz_add_gtest(c_interface_server_test SOURCES c_interface_server_test.cpp
  LIBS ferryd_transfer_server ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 180)
# On the index-database path, against the PostgreSQL fixture and the transfer server.
vdz_add_gtest(c_interface_pg_test SOURCES c_interface_pg_test.cpp LIBS ferryd_transfer_server
  PG ENV RETRIEVE_CLIENT_INI=${CMAKE_SOURCE_DIR}/etc/client.ini TIMEOUT 240)
# On the gRPC path, against the engine's test double of the data service.
vdz_add_gtest(c_interface_grpc_test SOURCES c_interface_grpc_test.cpp LIBS engine_peers
  ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
# Against hostile peers of both roads (counts, lengths and replies no request asked for).
vdz_add_gtest(c_interface_hostile_test SOURCES c_interface_hostile_test.cpp LIBS engine_peers
  ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 240)
