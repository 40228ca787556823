# YUV 4:2:2 conversions over inputs of any size, checked against the plain rule.
vdz_add_fuzzer(values_yuv_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/values_yuv/values_yuv_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/values_yuv/corpus)
target_include_directories(values_yuv_fuzzer PRIVATE ${CMAKE_SOURCE_DIR}/tests/api)
# Raw samples to values over arbitrary conversion parameters and data.
vdz_add_fuzzer(values_convert_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/values_convert/values_convert_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/values_convert/corpus)
