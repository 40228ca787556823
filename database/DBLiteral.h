// SQL string literals written without a connection, as PQescapeLiteral writes them.
#ifndef VDZ_DBLITERAL_H
#define VDZ_DBLITERAL_H

#include <string>

namespace vdzdb {

// Appends the text as a quoted literal: quotes and backslashes doubled, and " E" in front
// when a backslash occurs, so it reads the same whatever standard_conforming_strings says.
// May throw std::bad_alloc.
void appendLiteral(std::string& out, const char* text);

}  // namespace vdzdb

#endif
