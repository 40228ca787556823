# Message tables, error texts and channel lists of the C interface.
list(APPEND VDZ_SOURCES retrieve_messages.cpp retrieve_text.cpp)
list(APPEND VDZ_HEADERS voridevedoz.h)
