# A 64 MiB zlib channel read through the C interface over loopback, against a plain socket
# that sends the same request line, receives the reply and uncompresses it.
vdz_add_bench(c_interface_data_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/c_interface_data_bench.cpp
  LIBS ferryd_transfer_server)
