# Reads over a shot of three sub-shots and texts of a hostile peer, through the C
# interface against the test transfer server.
vdz_add_gtest(retrieve_reads_server_test SOURCES retrieve_reads_server_test.cpp
  LIBS ferryd_transfer_server ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
vdz_add_gtest(retrieve_peer_texts_server_test SOURCES retrieve_peer_texts_server_test.cpp
  LIBS ferryd_transfer_server ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
