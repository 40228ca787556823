# Piece decoding and channel assembly on pieces made from the input.
vdz_add_fuzzer(channel_pieces_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_pieces/channel_pieces_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/channel_pieces/corpus)
target_include_directories(channel_pieces_fuzzer PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine)
