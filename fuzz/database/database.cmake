# Array texts of the database results and hexadecimal decoding.
vdz_add_fuzzer(fuzz_array_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_array_text/fuzz_array_text.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_array_text/corpus)
# Result rows as the index and setup clients read them, answered without a server.
vdz_add_fuzzer(fuzz_db_rows SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_rows/db_rows_fuzzer.cpp
  LIBS PkgConfig::LIBPQ CORPUS ${CMAKE_CURRENT_LIST_DIR}/db_rows/corpus)
target_include_directories(fuzz_db_rows PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/common)
