# Line protocol: byte scanners and the connection class over socket pairs.
vdz_add_gtest(CFerrydComm_test SOURCES CFerrydComm_test.cpp TIMEOUT 120)
