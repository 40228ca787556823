# Decoding of received blocks by every method, with announced lengths the peer chose.
vdz_add_fuzzer(pool_block_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/pool_block/pool_block_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/pool_block/corpus)
