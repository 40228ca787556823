# Timing texts from flat parameter lists over arbitrary list text.
vdz_add_fuzzer(timing2_list_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/timing2_list/timing2_list_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/timing2_list/corpus)
