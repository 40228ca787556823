# A pooled read of many channels against the same channels read one after another.
vdz_add_bench(pool_bench SOURCES pool_bench.cpp LIBS ferryd_transfer_server)
