# Conversion parameters derived from channel parameter sets.
vdz_add_gtest(CVconvertParam_test SOURCES CVconvertParam_test.cpp)
# Retrieve ranges: texts, channel ranges and pieces.
vdz_add_gtest(CretrieveRange_test SOURCES CretrieveRange_test.cpp)
