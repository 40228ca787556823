# Receiving a large data part against a plain receive loop.
vdz_add_bench(ferryd_recv_bench SOURCES ferryd_recv_bench.cpp)
