vdz_add_fuzzer(fuzz_zipshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_zipshot/fuzz_zipshot.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_zipshot/corpus)
vdz_add_fuzzer(fuzz_ungz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ungz/fuzz_ungz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_ungz/corpus)
vdz_add_fuzzer(fuzz_inflate_oracle SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_inflate_oracle/fuzz_inflate_oracle.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_inflate_oracle/corpus)
