# Fuzz targets of the retrieval engine core.
vdz_add_fuzzer(fuzz_quorix_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/quorix_stream/harness.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/quorix_stream/corpus)
vdz_add_fuzzer(fuzz_ng_message SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ng_message/harness.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/ng_message/corpus)
vdz_add_fuzzer(fuzz_channel_params SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/channel_params/harness.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/channel_params/corpus)
