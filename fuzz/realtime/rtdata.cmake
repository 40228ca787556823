vdz_add_fuzzer(rt_yuv_sizes_fuzzer RT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/yuv_sizes/fuzz_yuv_sizes.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/yuv_sizes/corpus)
vdz_add_fuzzer(rt_qrt_wire_fuzzer RT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qrt_wire/fuzz_qrt_wire.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/qrt_wire/corpus)
