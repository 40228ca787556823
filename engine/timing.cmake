# Descriptor time axis and timing parameters of the current channel.
list(APPEND VDZ_SOURCES ${CMAKE_CURRENT_LIST_DIR}/CretrieveDescriptor_time.cpp)
