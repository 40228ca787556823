# Range texts, channel ranges and their pieces.
vdz_add_fuzzer(values_range_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/values_range/values_range_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/values_range/corpus)
