// Timing-module parameter sets of the data client over the QuorixDtsModules service of the
// same connection.
#include <grpcpp/grpcpp.h>

#include "CquorixDataClient.h"
#include "quorix_dtsmodules.grpc.pb.h"
#include "quorix_parse.h"

namespace qd = quorix::data;

namespace {

constexpr int kModuleCallSeconds = 60;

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
  std::shared_ptr<grpc::Channel> ch = grpcChannel();
  if (!ch) return -599;
  qd::DtsModuleRequest request = moduleRequest(host, module, shot, sub);
  request.set_channel(channel);
  qd::DtsParametersReply reply;
  grpc::ClientContext context;
  prepareContext(&context, kModuleCallSeconds);
  grpc::Status status = qd::QuorixDtsModules::NewStub(ch)->DtsParameters(&context, request, &reply);
  if (!status.ok()) return statusCode(status);
  if (reply.result() != 0) return quorix_parse::refusal(reply.result());
  if (text) *text = reply.text();
  return 0;
}

int CquorixDataClient::dtsParametersCount(const char* host, const char* module, unsigned shot,
                                          unsigned sub, unsigned first, unsigned last, short* count,
                                          unsigned* firstOut, unsigned* lastOut,
                                          std::string* moduleOut) {
  std::shared_ptr<grpc::Channel> ch = grpcChannel();
  if (!ch) return -599;
  qd::DtsModuleRequest request = moduleRequest(host, module, shot, sub);
  request.set_first_ch(first);
  request.set_last_ch(last);
  qd::DtsParametersCountReply reply;
  grpc::ClientContext context;
  prepareContext(&context, kModuleCallSeconds);
  grpc::Status status =
      qd::QuorixDtsModules::NewStub(ch)->DtsParametersCount(&context, request, &reply);
  if (!status.ok()) return statusCode(status);
  if (reply.result() != 0) return quorix_parse::refusal(reply.result());
  quorix_parse::parametersCount(reply, count, firstOut, lastOut, moduleOut);
  return 0;
}
