# Database connection, query results and the index database client.
list(APPEND VDZ_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CRDBComm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRDBComm_user.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CRDBres.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CItemInt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Calias_arc_shot_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase_location.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CIndexDBComm.cpp)
list(APPEND VDZ_HEADERS
  ${CMAKE_CURRENT_LIST_DIR}/CRDBComm.h
  ${CMAKE_CURRENT_LIST_DIR}/CRDBres.h
  ${CMAKE_CURRENT_LIST_DIR}/CItemInt.h
  ${CMAKE_CURRENT_LIST_DIR}/Calias_arc_shot_data.h
  ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase.h
  ${CMAKE_CURRENT_LIST_DIR}/CIndexDBComm.h)
list(APPEND VDZ_LIBS PkgConfig::LIBPQ Threads::Threads)
