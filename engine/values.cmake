# Conversion parameters of a channel's raw samples.
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CVconvertParam.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/CretrieveDescriptor_convert.cpp)
# Retrieve ranges and their pieces.
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CretrieveRange.cpp)
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CretrieveDescriptor_range.cpp)
