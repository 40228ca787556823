vdz_add_fuzzer(dts_text_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/dts_text/dts_text_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/dts_text/corpus)
vdz_add_fuzzer(ch_time_params_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ch_time_params/ch_time_params_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/ch_time_params/corpus)
# Server texts of the timing calls, the setup client and the engine's gRPC identifier.
vdz_add_fuzzer(server_texts_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_texts/server_texts_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/server_texts/corpus)
# Timing rows of the index database through the V1 time axis and the record conversions.
vdz_add_fuzzer(dts_rows_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/dts_rows/dts_rows_fuzzer.cpp
  LIBS PkgConfig::LIBPQ CORPUS ${CMAKE_CURRENT_LIST_DIR}/dts_rows/corpus)
target_include_directories(dts_rows_fuzzer PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/common)
