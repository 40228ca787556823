# JPEG-LS encode and decode speed against CharLS (linked only here).
find_package(charls REQUIRED)
vdz_add_bench(jpegls_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpegls_bench.cpp LIBS charls)
