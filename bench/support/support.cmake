# ThreadPool dispatch against a plain thread/mutex/condition-variable queue.
vdz_add_bench(ThreadPool_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ThreadPool_bench.cpp
  LIBS ZLIB::ZLIB)
