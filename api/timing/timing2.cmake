# Timing-module parameter sets and record arrays; the earlier generation of timing calls.
list(APPEND VDZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DTSmodules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DTSmodules_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DTSlegacy.cpp)
list(APPEND VDZ_HEADERS ${CMAKE_CURRENT_LIST_DIR}/DTSmodules.h)
