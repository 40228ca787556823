/* A program built against an install that prints the index database setting the library
 * finds (retrieveServerIdentifier). run_consumer.sh writes that setting only into the
 * settings file installed with the library and gives no client.ini and no environment
 * value, so the output shows whether the library read its own installed file. */
#include <stdio.h>

#include "voridevedoz.h"

int main(void) {
  const char* id = retrieveServerIdentifier();
  printf("%s\n", id != NULL ? id : "(none)");
  return id != NULL ? 0 : 1;
}
