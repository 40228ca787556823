// In-process test double of the archive's gRPC data service: listens on 127.0.0.1 (port 0,
// plain or TLS), answers from a script and records every call.
#ifndef GRPC_DOUBLE_H
#define GRPC_DOUBLE_H

#include <grpcpp/grpcpp.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorix_data.grpc.pb.h"

class GrpcDouble : public quorix::data::QuorixData::Service {
 public:
  // HugeLength announces 2^62 compressed bytes, TerabyteLength 2^40; both send the real ones.
  // Flood announces 1 GiB stored bytes and sends them (zero bytes, 1 MiB a piece) until the
  // client gives the stream up.
  enum class Fault {
    None,
    NoMeta,
    Short,
    Surplus,
    TwoMeta,
    NegativeLength,
    HugeLength,
    TerabyteLength,
    Flood
  };
  // A service that stops answering: Silent sends nothing at all (unary calls and streams),
  // AfterMeta a stream's meta piece only, AfterLast every piece of a stream but never its
  // end. The call then waits until the client gives it up (or the double stops).
  // EmptyChunks sends the meta piece and the first chunk, then empty chunks as fast as they
  // can be written until the client gives up, or for 20 s and then ends the stream.
  enum class Stall { None, Silent, AfterMeta, AfterLast, EmptyChunks };

  struct Blob {
    std::string bytes;
    std::string method;
    int64_t dataLength = 0;
    std::string imageType;
    int width = 0, height = 0;
  };

  GrpcDouble() = default;
  ~GrpcDouble() override;

  // More services on the same server (before start).
  void addService(grpc::Service* service) { extra_.push_back(service); }
  // Starts listening; TLS with the given PEM certificate and key. Port 0 on failure.
  int start(bool tls = false, const std::string& certFile = "", const std::string& keyFile = "");
  int port() const { return port_; }
  void stop();

  // Script. Keys use the real shot and sub-shot of a location.
  void addLocation(const std::string& diag, unsigned shot, const quorix::data::Location& l);
  void setShotText(const std::string& diag, unsigned shot, unsigned sub, const std::string& t);
  void setChText(const std::string& diag, unsigned shot, unsigned sub, int ch,
                 const std::string& text, const std::string& signal = "");
  void setData(const std::string& diag, unsigned shot, unsigned sub, int ch, const Blob& b);
  void setFrame(const std::string& diag, unsigned shot, unsigned sub, int ch, int frame,
                const Blob& b);
  void setSegment(const std::string& diag, unsigned shot, unsigned sub, int ch, int seg,
                  const Blob& b);
  // The next `times` calls of op (e.g. "GetChParams") whose arguments (as calls() records
  // them) begin with match are refused with the server code.
  void refuse(const std::string& op, int code, int times = 1000000,
              const std::string& message = "refused", const std::string& match = "");
  // The next `times` calls of op fail with the gRPC status.
  void failStatus(const std::string& op, grpc::StatusCode code, int times = 1000000);
  void fault(const std::string& op, Fault f) {
    std::lock_guard<std::mutex> l(m_);
    faults_[op] = f;
  }
  void stall(const std::string& op, Stall s) {
    std::lock_guard<std::mutex> l(m_);
    stalls_[op] = s;
  }
  // Streams of op send one piece every `ms` milliseconds.
  void pace(const std::string& op, int ms) {
    std::lock_guard<std::mutex> l(m_);
    paces_[op] = ms;
  }
  void setChunkSize(size_t n) {
    std::lock_guard<std::mutex> l(m_);
    chunk_ = n ? n : 1;
  }
  // Signatures of the site challenge are checked against this public key (PEM).
  void requireSignature(const std::string& publicKeyFile);

  std::vector<std::string> calls() const;
  std::vector<std::string> users() const;
  int count(const std::string& op) const;
  void clearCalls();

  // Service.
  grpc::Status GetShotParams(grpc::ServerContext*, const quorix::data::ShotRequest*,
                             quorix::data::ParamsReply*) override;
  grpc::Status GetChParams(grpc::ServerContext*, const quorix::data::ChannelRequest*,
                           quorix::data::ParamsReply*) override;
  grpc::Status GetSignalParams(grpc::ServerContext*, const quorix::data::SignalRequest*,
                               quorix::data::ParamsReply*) override;
  grpc::Status GetChData(grpc::ServerContext*, const quorix::data::ChannelRequest*,
                         grpc::ServerWriter<quorix::data::DataPiece>*) override;
  grpc::Status GetFrameData(grpc::ServerContext*, const quorix::data::FrameRequest*,
                            grpc::ServerWriter<quorix::data::DataPiece>*) override;
  grpc::Status GetFrameAttr(grpc::ServerContext*, const quorix::data::FrameRequest*,
                            quorix::data::DataMeta*) override;
  grpc::Status GetSegData(grpc::ServerContext*, const quorix::data::SegmentRequest*,
                          grpc::ServerWriter<quorix::data::DataPiece>*) override;
  grpc::Status GetLocations(grpc::ServerContext*, const quorix::data::LocationRequest*,
                            quorix::data::LocationReply*) override;
  grpc::Status Challenge(grpc::ServerContext*, const quorix::data::ChallengeRequest*,
                         quorix::data::ChallengeReply*) override;
  grpc::Status OpenSite(grpc::ServerContext*, const quorix::data::OpenSiteRequest*,
                        quorix::data::OpenSiteReply*) override;

 private:
  struct Scripted {
    int times = 0;
    int code = 0;
    std::string message;
    std::string match;
    grpc::StatusCode status = grpc::StatusCode::OK;
  };
  // Records the call; true with *code / *status set when the script refuses or fails it.
  bool intercept(grpc::ServerContext* ctx, const std::string& op, const std::string& args,
                 int* code, std::string* message, grpc::Status* status);
  grpc::Status serveBlob(grpc::ServerContext* ctx, const std::string& op, const std::string& args,
                         const std::string& blobKey, int missingCode, const char* missingMessage,
                         grpc::ServerWriter<quorix::data::DataPiece>* writer);
  grpc::Status stream(grpc::ServerContext* ctx, const std::string& op, const Blob* blob,
                      grpc::ServerWriter<quorix::data::DataPiece>* writer, int code,
                      const std::string& message);

  Stall stallOf(const std::string& op) const;
  // Waits until the client gives the call up (bounded: two minutes at most).
  static void holdUntilCancelled(grpc::ServerContext* ctx);

  mutable std::mutex m_;
  std::unique_ptr<grpc::Server> server_;
  std::vector<grpc::Service*> extra_;
  int port_ = 0;
  std::map<std::string, std::vector<quorix::data::Location>> locations_;
  std::map<std::string, std::string> texts_;
  std::map<std::string, std::pair<int, std::string>> signals_;
  std::map<std::string, Blob> blobs_;
  std::map<std::string, Scripted> refusals_;
  std::map<std::string, Scripted> statuses_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, Stall> stalls_;
  std::map<std::string, int> paces_;
  size_t chunk_ = 65536;
  std::string publicKeyFile_;
  std::string lastNonce_;
  std::vector<std::string> calls_;
  std::vector<std::string> users_;
};

// Writes a self-signed certificate for 127.0.0.1 and its key into dir with openssl.
bool makeTestCertificate(const std::string& dir, std::string* certFile, std::string* keyFile);
// Writes an EC private key (encrypted with the pass phrase when not empty) and its public
// key into dir with openssl.
bool makeTestKeyPair(const std::string& dir, const std::string& passPhrase,
                     std::string* privateFile, std::string* publicFile);
// A fresh directory under the build tree's temporary folder.
std::string makeTempDir(const std::string& tag);

#endif
