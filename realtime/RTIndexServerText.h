#pragma once
// The index server text of the real-time lookup, parsed without touching the environment or
// a database.
#include <string>

// The parts of an index server text "host[/SITE][::database]": the host is what precedes the
// first "/" (of the text before "::"), the site what follows it in lower case ("tkv" without
// one), the database what follows "::" ("index" without one, or always when
// `databaseFromText` is false).
struct RTIndexServer {
  std::string host, site, database;
};
RTIndexServer rtParseIndexServer(const std::string& text, bool databaseFromText);
