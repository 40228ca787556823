# The C interface: argument checks, sites, versions and settings without servers.
vdz_add_gtest(c_interface_test SOURCES c_interface_test.cpp
  ENV RETRIEVE_CLIENT_INI=/nonexistent/client.ini)
