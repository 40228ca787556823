# JPEG-LS decoder fuzz targets: whole decodes, and the header reader alone.
vdz_add_fuzzer(jls_decoder_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/jls_decoder/jls_decoder_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/jls_decoder/corpus)
vdz_add_fuzzer(jls_headers_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/jls_headers/jls_headers_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/jls_headers/corpus)
