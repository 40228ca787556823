# Conversion parameters of a channel's raw samples.
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CVconvertParam.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CretrieveDescriptor_convert.cpp)
