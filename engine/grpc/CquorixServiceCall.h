// The one form of a unary call on the timing services of the data client's connection.
// Internal to the data client's sources.
#ifndef CQUORIXSERVICECALL_H
#define CQUORIXSERVICECALL_H

#include <grpcpp/grpcpp.h>

#include "CquorixDataClient.h"
#include "quorix_parse.h"

template <typename Stub, typename Request, typename Reply>
int CquorixDataClient::serviceCall(grpc::Status (Stub::*method)(grpc::ClientContext*,
                                                                const Request&, Reply*),
                                   const Request& request, Reply* reply) {
  std::shared_ptr<grpc::Channel> channel = grpcChannel();
  if (!channel) return -599;
  Stub stub(channel);
  grpc::ClientContext context;
  prepareContext(&context, replyTimeout());
  grpc::Status status = (stub.*method)(&context, request, reply);
  if (!status.ok()) return statusCode(status);
  return quorix_parse::refusal(reply->result());
}

#endif
