# Message tables, error texts and channel lists of the C interface.
list(APPEND VDZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/retrieve_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retrieve_text.cpp)
list(APPEND VDZ_HEADERS ${CMAKE_CURRENT_LIST_DIR}/voridevedoz.h)
