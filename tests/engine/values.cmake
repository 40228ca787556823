# Conversion parameters derived from channel parameter sets.
vdz_add_gtest(CVconvertParam_test SOURCES CVconvertParam_test.cpp)
