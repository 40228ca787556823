// Timing-module parameter sets of the data client over the QuorixDtsModules service of the
// same connection.
#include "CquorixServiceCall.h"
#include "quorix_dtsmodules.grpc.pb.h"

namespace qd = quorix::data;

namespace {

// Starts the request that both operations below share. The channel fields stay unset, so each
// operation must add its own: one channel for dtsParameters, a first and last for
// dtsParametersCount. Null texts are sent as empty ones.
qd::DtsModuleRequest moduleRequest(const char* host, const char* module, unsigned shot,
                                   unsigned sub) {
  qd::DtsModuleRequest r;
  r.set_host(host ? host : "");
  r.set_module(module ? module : "");
  r.set_shot(shot);
  r.set_sub(sub);
  return r;
}

}  // namespace

int CquorixDataClient::dtsParameters(const char* host, const char* module, unsigned shot,
                                     unsigned sub, unsigned channel, std::string* text) {
  qd::DtsModuleRequest request = moduleRequest(host, module, shot, sub);
  request.set_channel(channel);
  qd::DtsParametersReply reply;
  if (int rc = serviceCall(&qd::QuorixDtsModules::Stub::DtsParameters, request, &reply)) return rc;
  // Reached only after a successful call, so a failure leaves the caller's text as it was; on
  // success the old content is replaced, not appended to.
  if (text) *text = reply.text();
  return 0;
}

int CquorixDataClient::dtsParametersCount(const char* host, const char* module, unsigned shot,
                                          unsigned sub, unsigned first, unsigned last, short* count,
                                          unsigned* firstOut, unsigned* lastOut,
                                          std::string* moduleOut) {
  qd::DtsModuleRequest request = moduleRequest(host, module, shot, sub);
  request.set_first_ch(first);
  request.set_last_ch(last);
  qd::DtsParametersCountReply reply;
  if (int rc = serviceCall(&qd::QuorixDtsModules::Stub::DtsParametersCount, request, &reply))
    return rc;
  // Goes through the parser instead of plain assignments because the count must be fitted into a
  // short; null outputs are skipped there.
  quorix_parse::parametersCount(reply, count, firstOut, lastOut, moduleOut);
  return 0;
}
