# C interface: frame calls, the timing calls of the current channel, range numbers, channel pools.
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/retrieve_frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retrieve_times.cpp ${CMAKE_CURRENT_LIST_DIR}/retrieve_ranges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retrieve_pools.cpp)
