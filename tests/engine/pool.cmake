# Pooled prefetch: block decoding, the transfer client pool, the descriptor's pool reads.
vdz_add_gtest(pool_block_test SOURCES pool_block_test.cpp
  ENV ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1)
vdz_add_gtest(pool_client_test SOURCES pool_client_test.cpp LIBS ferryd_transfer_server
  ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
vdz_add_gtest(pool_descriptor_test SOURCES pool_descriptor_test.cpp LIBS ferryd_transfer_server
  ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
vdz_add_gtest(pool_connection_test SOURCES pool_connection_test.cpp
  LIBS ferryd_transfer_server engine_peers ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini
  TIMEOUT 120)
# Every row is read directly and through pools of 1, 4 and 16 transfer threads: about 6 min
# in a release build, 18 under the address sanitizer on a loaded machine, in one process;
# run as six shards side by side, each takes about a sixth of that.
vdz_add_gtest(pool_differential_test SOURCES pool_differential_test.cpp
  LIBS ferryd_transfer_server engine_peers ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini
  TIMEOUT 1200 SHARDS 6)
vdz_add_gtest(pool_segments_test SOURCES pool_segments_test.cpp LIBS ferryd_transfer_server
  ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 300)
