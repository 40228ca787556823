# Range lists of the grants, register texts and insert-row values.
vdz_add_fuzzer(fuzz_grant_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_grant_text/fuzz_grant_text.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_grant_text/corpus)
