# Tests of the database connection and the index database client. Every test that talks
# to PostgreSQL uses the shared fixture (tests/database/sql/ holds what it loads).
vdz_add_gtest(db_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CRDBres_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CRDBComm_text_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Calias_arc_shot_data_test.cpp
  LIBS PkgConfig::LIBPQ)
vdz_add_gtest(db_connection_test PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CRDBComm_test.cpp
  LIBS PkgConfig::LIBPQ TIMEOUT 120)
vdz_add_gtest(db_index_test PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase_test.cpp
  LIBS PkgConfig::LIBPQ TIMEOUT 120)
