# A pooled read of many channels against the same channels read one after another.
vdz_add_bench(pool_bench SOURCES pool_bench.cpp LIBS ferryd_transfer_server)
# A pooled channel of many segments against one of few: the read's cost per segment.
vdz_add_bench(segments_bench SOURCES segments_bench.cpp LIBS ferryd_transfer_server)
# Repeated pooled reads in a process of their own: first-read CPU, peak and kept memory.
vdz_add_bench(pool_memory_bench SOURCES pool_memory_bench.cpp LIBS ferryd_transfer_server)
# Where a benchmark counts the process's CPU or memory, the test server runs as a process
# of its own.
foreach(b pool_bench pool_memory_bench)
  target_compile_definitions(${b} PRIVATE VDZ_TEST_SERVER="$<TARGET_FILE:ferryd_test_server>")
  add_dependencies(${b} ferryd_test_server)
endforeach()
