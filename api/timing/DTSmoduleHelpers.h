// Hidden helpers of the timing-module calls: parameter counts and texts of a module
// channel, the setup server text and the V1 half of getDTSParameters. Internal: neither
// installed nor exported.
#ifndef VDZ_DTSMODULEHELPERS_H
#define VDZ_DTSMODULEHELPERS_H

#include <string>

#include "DTSmodules.h"

class CRDBres;
struct DTSchSettings;
struct DTSmodule;

namespace vdz_dts {

// Parameter count of one channel (from 1) of a timing module card.
int moduleParamCount(bool fpgaCard, int channel);

// Card type of a dtstbl module name: "DMODSS" when it begins with it (case counts).
bool isFpgaCard(const char* moduleName);

// "DvdRange" text of a divider range column.
const char* dividerRangeText(const char* column);

// "f"/"t" switch texts: off for "f", on for "t", else "Undefined".
const char* switchText(const char* column, const char* off, const char* on);

// The parts of a setup server text "host[/site][:port[:database]]": port "5432" when
// there is no colon or the colon is followed by another one, "" for a single final colon;
// database "setup" without a second colon; site in lower case ("tkv" without "/", "" after
// a final "/").
void parseSetupServer(const char* text, std::string* host, std::string* port, std::string* db,
                      std::string* site);

// Row conversions of the timing-module reads, row numbers from 0. A dtstbl row (of
// get_DTSTBL): its timing host id, and its channel's parameter set with the host's name.
int moduleRowHostId(CRDBres& rows, int row);
void moduleChannelParams(CRDBres& rows, int row, unsigned shot, unsigned short subShot,
                         const char* hostName, CParamSet& set);
// A channel settings row of get_dmod_diag_shot (index) and a module row of
// get_dmod_diag_shot (setup).
void chSettingsRecord(CRDBres& rows, int row, DTSchSettings* out);
void moduleRecord(CRDBres& rows, int row, DTSmodule* out);

}  // namespace vdz_dts

// Configures the setup database client from "host[/site][:port[:database]]" (or
// SETUPSERVERNAME when the text is null or empty); the user is the site, which also goes to
// siteOut (32 bytes) when given.
void SetupSetup(const char* server, char* siteOut);

// V1 half of getDTSParameters.
int V1getDTSParameters(const char* server, const char* host, const char* module, unsigned shot,
                       unsigned short subShot, unsigned short channel, CParamSet& set);

#endif
