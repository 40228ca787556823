# The V1 location lookup through the index client against bare libpq.
vdz_add_bench(bench_v1_lookup SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_v1_lookup.cpp
  LIBS PkgConfig::LIBPQ)
target_include_directories(bench_v1_lookup PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
target_compile_definitions(bench_v1_lookup PRIVATE VDZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  VDZ_BINARY_DIR="${CMAKE_BINARY_DIR}" VDZ_PG_HOST="${VDZ_PG_HOST}")
