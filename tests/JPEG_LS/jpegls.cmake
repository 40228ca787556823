# JPEG-LS codec tests; CharLS is the oracle and is linked only here.
find_package(charls REQUIRED)
vdz_add_gtest(jpegls_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/JPEG_LS_oracle_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JPEG_LS_test.cpp
  LIBS charls)
