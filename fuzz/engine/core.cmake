# Fuzz targets of the retrieval engine core.
vdz_add_fuzzer(fuzz_quorix_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/quorix_stream/harness.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/quorix_stream/corpus)
