# Physical values of a channel.
list(APPEND VDZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/values_convert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retrieve_values.cpp)
