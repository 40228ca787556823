# YUV 4:2:2 image conversion.
vdz_add_gtest(yuv_convert_test SOURCES yuv_convert_test.cpp)
