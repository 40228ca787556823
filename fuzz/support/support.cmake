# Parameter sets (every read form, then print) and client.ini lines.
vdz_add_fuzzer(fuzz_paramset SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_paramset/fuzz_paramset.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_paramset/corpus)
vdz_add_fuzzer(fuzz_client_ini SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_client_ini/fuzz_client_ini.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_client_ini/corpus)
