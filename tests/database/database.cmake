# Tests of the database connection and the index database client. Every test that talks
# to PostgreSQL uses the shared fixture (tests/database/sql/ holds what it loads).
vdz_add_gtest(db_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CRDBres_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CRDBComm_text_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Calias_arc_shot_data_test.cpp
  LIBS PkgConfig::LIBPQ)
vdz_add_gtest(db_connection_test PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CRDBComm_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CRDBComm_encoding_test.cpp
  LIBS PkgConfig::LIBPQ TIMEOUT 120)
vdz_add_gtest(db_index_test PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CIndexDBbase_test.cpp
  LIBS PkgConfig::LIBPQ TIMEOUT 120)
vdz_add_gtest(db_client_test PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CIndexDBComm_test.cpp
  LIBS PkgConfig::LIBPQ TIMEOUT 120)
vdz_add_gtest(db_concurrency_test PG
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CIndexDBComm_concurrency_test.cpp
  LIBS PkgConfig::LIBPQ TIMEOUT 120)

# The concurrency test once more under ThreadSanitizer, in a small build of its own (the
# main builds use ASan, which cannot be combined with TSan). Skipped in the sanitizer build
# so that it runs once per scripts/test.
if(NOT VDZ_SANITIZE)
  set(tsan_dir ${CMAKE_BINARY_DIR}/db_tsan)
  add_test(NAME db_concurrency_tsan_build
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/tsan/run_tsan.sh build ${CMAKE_SOURCE_DIR} ${tsan_dir})
  set_tests_properties(db_concurrency_tsan_build PROPERTIES FIXTURES_SETUP db_tsan TIMEOUT 600)
  add_test(NAME db_concurrency_tsan
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/tsan/run_tsan.sh run ${CMAKE_SOURCE_DIR} ${tsan_dir})
  set_tests_properties(db_concurrency_tsan PROPERTIES
    FIXTURES_REQUIRED "pg;db_tsan" RESOURCE_LOCK pg_database TIMEOUT 300
    ENVIRONMENT "VDZ_PG_STATE=${CMAKE_BINARY_DIR}/pg/state;VDZ_PG_HOST=${VDZ_PG_HOST}")
endif()
