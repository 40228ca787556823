# A pooled client's gRPC open, cursor and acknowledgement readers.
vdz_add_gtest(CFerrydClient_test SOURCES CFerrydClient_test.cpp LIBS engine_peers
  ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
