# Tests of the retrieval engine core: the gRPC data client, the location cursor, the
# descriptor and its requests, over the in-process test peers under peers/.
add_library(engine_peers STATIC peers/grpc_double.cpp peers/line_peer.cpp)
target_link_libraries(engine_peers PUBLIC vdz_testlib)
target_compile_definitions(engine_peers PRIVATE VDZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_include_directories(engine_peers PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/peers)

vdz_add_gtest(CquorixStreamAssembler_test SOURCES CquorixStreamAssembler_test.cpp)
vdz_add_gtest(CquorixDataClient_test SOURCES CquorixDataClient_test.cpp LIBS engine_peers
  TIMEOUT 120)
vdz_add_gtest(CquorixDataClient_timeout_test SOURCES CquorixDataClient_timeout_test.cpp
  LIBS engine_peers ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini RetrieveTimeout=3
  TIMEOUT 240)
vdz_add_gtest(CquorixDataClient_tls_test SOURCES CquorixDataClient_tls_test.cpp
  LIBS engine_peers ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
vdz_add_gtest(CshotIndexCtrl_test SOURCES CshotIndexCtrl_test.cpp)
vdz_add_gtest(CarcChInfo_test SOURCES CarcChInfo_test.cpp)
vdz_add_gtest(CretrieveDescriptor_test SOURCES CretrieveDescriptor_test.cpp
  ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
vdz_add_gtest(CretrieveDescriptor_location_test SOURCES CretrieveDescriptor_location_test.cpp
  LIBS engine_peers PG ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 240)
target_include_directories(CretrieveDescriptor_location_test PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/database)
vdz_add_gtest(CretrieveDescriptor_request_test SOURCES CretrieveDescriptor_request_test.cpp
  LIBS engine_peers ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
vdz_add_gtest(CretrieveDescriptor_info_test SOURCES CretrieveDescriptor_info_test.cpp
  LIBS engine_peers ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
