# The receive calls of the line protocol over a socket pair that holds the peer's bytes.
vdz_add_fuzzer(ferryd_socket SOURCES ferryd_socket/fuzz.cpp CORPUS ferryd_socket/corpus)
