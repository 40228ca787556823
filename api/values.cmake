# Physical values of a channel and the YUV 4:2:2 image conversions.
list(APPEND VDZ_SOURCES values_convert.cpp retrieve_values.cpp yuv_convert.cpp)
