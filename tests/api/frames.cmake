# Frame and timing calls against the test transfer server on loopback.
vdz_add_gtest(frames_server_test SOURCES frames_server_test.cpp
  LIBS ferryd_transfer_server vdz_sample_shot ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini
  TIMEOUT 120)
# Timing calls over the engine's gRPC double with the timing service.
vdz_add_gtest(frames_timing_test SOURCES frames_timing_test.cpp LIBS engine_peers TIMEOUT 120)
