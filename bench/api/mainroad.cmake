# 64 MiB zlib channels (smooth and noisy samples) and a 200 MiB stored one read through the
# C interface over loopback, against a plain socket that sends the same request line,
# receives the reply and uncompresses it; with the memory a read adds.
vdz_add_bench(c_interface_data_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/c_interface_data_bench.cpp)
