# Shared support: one test program per class (the logger and the settings keep
# process-wide state, so each gets its own process).
vdz_add_gtest(CParam_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CParam_test.cpp)
vdz_add_gtest(CParamSet_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CParamSet_test.cpp)
vdz_add_gtest(CMLogging_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CMLogging_test.cpp)
vdz_add_gtest(CClientEnvironment_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CClientEnvironment_test.cpp)
vdz_add_gtest(CSleep_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CSleep_test.cpp)
vdz_add_gtest(ThreadPool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ThreadPool_test.cpp)
vdz_add_gtest(LargeBuffers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LargeBuffers_test.cpp)
vdz_add_gtest(CParamSet_pg_test PG SOURCES ${CMAKE_CURRENT_LIST_DIR}/CParamSet_pg_test.cpp)

# The five log writers check their arguments against the format: a mismatch does not
# compile (the good file must, so that the failure is the format's).
foreach(kind good bad)
  set(defs "")
  if(kind STREQUAL "bad")
    set(defs -DVDZ_BAD_FORMAT)
  endif()
  add_test(NAME CMLogging_format_${kind}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only -Werror=format -Wformat=2 ${defs}
      -I${CMAKE_SOURCE_DIR}/support ${CMAKE_CURRENT_LIST_DIR}/format_check/log_format.cpp)
  set_tests_properties(CMLogging_format_${kind} PROPERTIES TIMEOUT 60)
endforeach()
set_tests_properties(CMLogging_format_bad PROPERTIES WILL_FAIL TRUE)
# Number texts in the "C" form under any locale of the loading program.
vdz_add_gtest(NumberText_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/NumberText_test.cpp)
# No library source converts numbers through the locale of the loading program again; the
# check itself flags exactly the marked lines of its bad fixture and nothing of its good one.
add_test(NAME locale_free_sources
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/locale_free_check.py ${CMAKE_SOURCE_DIR})
add_test(NAME locale_free_check_self
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/locale_free_check.py --self-test
    ${CMAKE_CURRENT_LIST_DIR}/locale_free)
set_tests_properties(locale_free_sources locale_free_check_self PROPERTIES TIMEOUT 60)
