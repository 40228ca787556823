# Decoded frames of the descriptor over the line protocol and the gRPC path.
vdz_add_gtest(CretrieveDescriptor_frame_test SOURCES CretrieveDescriptor_frame_test.cpp
  LIBS engine_peers ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
