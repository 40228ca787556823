# Frame decoding (all methods, JPEG-LS by the image codec) over arbitrary pieces.
vdz_add_fuzzer(frame_decode_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_decode/frame_decode_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/frame_decode/corpus)
