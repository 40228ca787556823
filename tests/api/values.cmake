# YUV 4:2:2 image conversion.
vdz_add_gtest(yuv_convert_test SOURCES yuv_convert_test.cpp)
# Raw samples to physical values.
vdz_add_gtest(values_convert_test SOURCES values_convert_test.cpp)
# Physical values through the C interface against the test transfer server.
vdz_add_gtest(retrieve_values_server_test SOURCES retrieve_values_server_test.cpp
  LIBS ferryd_transfer_server ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
# Reads within a retrieve range against the test transfer server.
vdz_add_gtest(retrieve_range_server_test SOURCES retrieve_range_server_test.cpp
  LIBS ferryd_transfer_server ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
# Ranges over sub-shots on the index-database path.
vdz_add_gtest(retrieve_range_pg_test SOURCES retrieve_range_pg_test.cpp LIBS ferryd_transfer_server
  PG ENV RETRIEVE_CLIENT_INI=${CMAKE_SOURCE_DIR}/etc/client.ini TIMEOUT 120)
# Time ranges through the descriptor's time description over the gRPC double.
if(TARGET engine_peers)
  vdz_add_gtest(retrieve_range_time_test SOURCES retrieve_range_time_test.cpp LIBS engine_peers
    TIMEOUT 120)
endif()
# Volts, a time range and a time axis under "C" and under a decimal-comma locale.
if(TARGET engine_peers)
  vdz_add_gtest(locale_numbers_test SOURCES locale_numbers_test.cpp LIBS engine_peers
    ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini TIMEOUT 120)
endif()
