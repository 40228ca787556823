# JPEG-LS codec (CJPEG_LS). Internal to the library: nothing of it is exported or installed.
list(APPEND VDZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/JPEG_LS.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPEG_LS_params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPEG_LS_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPEG_LS_markers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPEG_LS_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPEG_LS_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPEG_LS_lossless_e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPEG_LS_lossless_d.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPEG_LS_lossy_e.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JPEG_LS_lossy_d.cpp)
