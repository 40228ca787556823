# Array texts of the database results and hexadecimal decoding.
vdz_add_fuzzer(fuzz_array_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_array_text/fuzz_array_text.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_array_text/corpus)
