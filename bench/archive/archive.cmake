vdz_add_bench(archive_zipshot_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/zipshot_bench.cpp)
