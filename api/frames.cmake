# C interface: frame calls and the timing calls of the current channel.
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/retrieve_frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retrieve_times.cpp)
