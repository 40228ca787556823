# Channel data assembly over a request layer held in memory.
vdz_add_gtest(ChannelPieces_test SOURCES ChannelPieces_test.cpp
  ENV ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:allocator_may_return_null=1)
