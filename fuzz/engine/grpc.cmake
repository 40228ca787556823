# Replies of the gRPC data service's unary calls as the client reads them.
vdz_add_fuzzer(fuzz_quorix_replies SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/quorix_replies/harness.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/quorix_replies/corpus)
