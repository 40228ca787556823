#include "CquorixDataClient.h"

#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "CClientEnvironment.h"
#include "CquorixStreamAssembler.h"
#include "NumberText.h"
#include "quorix_data.grpc.pb.h"
#include "quorix_parse.h"

namespace qd = quorix::data;
using quorix_parse::DataOut;
using quorix_parse::refusal;
using quorix_parse::storeMeta;
using quorix_parse::storeParams;

namespace {

// A failed call: -(500 + gRPC status); an unknown status counts as UNKNOWN.
int failedCall(const grpc::Status& status) {
  int s = int(status.error_code());
  return -(500 + (s <= 0 || s > 16 ? 2 : s));
}

// What a call gives when the service did not answer in time.
constexpr int kNoAnswer = -(500 + int(grpc::StatusCode::DEADLINE_EXCEEDED));

// gRPC ends the process when its start-up finds no free descriptor for its poller and
// wake-up events, and a channel needs one more for its connection. A connect first makes
// sure that the process has some to spare (another thread may still take them before gRPC
// does; a library cannot see further). Failures other than running out do not count.
bool descriptorsToSpare() {
  constexpr int kSpare = 16;
  int fds[kSpare];
  int n = 0;
  bool enough = true;
  for (; n < kSpare; ++n) {
    fds[n] = n == 0 ? eventfd(0, EFD_CLOEXEC) : fcntl(fds[0], F_DUPFD_CLOEXEC, 0);
    if (fds[n] < 0) {
      enough = errno != EMFILE && errno != ENFILE;
      break;
    }
  }
  for (int i = 0; i < n; ++i) close(fds[i]);
  return enough;
}

bool validMetadataValue(const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

int passPhraseCallback(char* buf, int size, int, void* user) {
  const std::string* phrase = static_cast<const std::string*>(user);
  if (!phrase || size <= 0) return 0;
  int n = int(phrase->size() < size_t(size) ? phrase->size() : size_t(size));
  memcpy(buf, phrase->data(), size_t(n));
  return n;
}

// Signs the nonce with SHA-256 and the private key of the PEM file.
int signNonce(const std::string& keyFile, const std::string& phrase, const std::string& nonce,
              std::string* signature) {
  BIO* bio = BIO_new_file(keyFile.c_str(), "r");
  if (!bio) {
    ERR_clear_error();
    return -590;
  }
  EVP_PKEY* key =
      PEM_read_bio_PrivateKey(bio, nullptr, passPhraseCallback, const_cast<std::string*>(&phrase));
  BIO_free(bio);
  if (!key) {
    ERR_clear_error();
    return -590;
  }
  int code = -589;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t length = 0;
  if (md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestSign(md, nullptr, &length, reinterpret_cast<const unsigned char*>(nonce.data()),
                     nonce.size()) == 1) {
    signature->assign(length, '\0');
    if (EVP_DigestSign(md, reinterpret_cast<unsigned char*>(&(*signature)[0]), &length,
                       reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size()) == 1) {
      signature->resize(length);
      code = 0;
    }
  }
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  ERR_clear_error();
  return code;
}

}  // namespace

// One ready connection. Calls take a shared reference to it, so that a reconnect or a
// release on another thread cannot pull it from under them.
struct QuorixConnection {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<qd::QuorixData::Stub> stub;
  std::string host;
  int port = 0;
  bool tls = false;
};

struct CquorixDataClient::Impl {
  // One connect at a time; the others wait and then find its connection.
  std::mutex connectMutex;
  // Guards connection and message.
  mutable std::mutex stateMutex;
  std::shared_ptr<const QuorixConnection> connection;
  std::string message;
  std::atomic<int> replySeconds{0};

  // The connection the next call of this thread uses: the one held for it, else the
  // client's current one.
  std::shared_ptr<const QuorixConnection> current() const;
  std::shared_ptr<const QuorixConnection> latest() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return connection;
  }
  void replace(std::shared_ptr<const QuorixConnection> next) {
    std::shared_ptr<const QuorixConnection> old;
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      old.swap(connection);
      connection = std::move(next);
    }
    // The old connection goes (when no call holds it any more) outside the lock.
  }
};

namespace {

// A connection held for the next call of this thread on one client (holdForNextCall).
struct HeldConnection {
  const void* owner = nullptr;
  std::shared_ptr<const QuorixConnection> connection;
};
thread_local HeldConnection held;

}  // namespace

std::shared_ptr<const QuorixConnection> CquorixDataClient::Impl::current() const {
  if (held.owner == this) {
    held.owner = nullptr;
    return std::move(held.connection);
  }
  return latest();
}

CquorixDataClient::CquorixDataClient() : impl_(new Impl) {}

CquorixDataClient::~CquorixDataClient() {
  if (held.owner == impl_.get()) {
    held.owner = nullptr;
    held.connection.reset();
  }
}

void CquorixDataClient::holdForNextCall() {
  held.owner = impl_.get();
  held.connection = impl_->latest();
}

std::string CquorixDataClient::lastMessage() const {
  std::lock_guard<std::mutex> lock(impl_->stateMutex);
  return impl_->message;
}

void CquorixDataClient::setLastMessage(const std::string& message) {
  std::lock_guard<std::mutex> lock(impl_->stateMutex);
  impl_->message = message;
}

void CquorixDataClient::dropConnection() {
  std::lock_guard<std::mutex> connecting(impl_->connectMutex);
  impl_->replace(nullptr);
  setLastMessage(std::string());
}

std::shared_ptr<grpc::Channel> CquorixDataClient::grpcChannel() const {
  std::shared_ptr<const QuorixConnection> c = impl_->current();
  return c ? c->channel : nullptr;
}

void CquorixDataClient::setReplyTimeout(int seconds) { impl_->replySeconds = seconds; }

namespace {

// The data limit a thread set for its next calls on one client: the process-wide client
// serves the descriptors of several threads, each bounding its own reads.
struct ThreadLimit {
  const void* client = nullptr;
  int64_t maxData = -1, maxComp = -1;
};
thread_local ThreadLimit threadLimit;

ThreadLimit limitOf(const void* client) {
  return threadLimit.client == client ? threadLimit : ThreadLimit{};
}

}  // namespace

void CquorixDataClient::setDataLimit(int64_t maxData, int64_t maxComp) {
  threadLimit = ThreadLimit{impl_.get(), maxData, maxComp};
}

int CquorixDataClient::replyTimeout() const {
  int seconds = impl_->replySeconds;
  if (seconds > 0) return seconds;
  const int setting = vdz::parsePositiveInt(CClientEnvironment::getEnv("RetrieveTimeout"));
  return setting > 0 ? setting : DEFAULT_REPLY_SECONDS;
}

void CquorixDataClient::prepareContext(grpc::ClientContext* context, int seconds) const {
  if (seconds > 0)
    context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(seconds));
  std::string user = extraUserName();
  if (!user.empty()) {
    if (validMetadataValue(user))
      context->AddMetadata("quorix-user", user);
    else
      trace("user name not sent: it holds characters metadata cannot carry");
  }
}

int CquorixDataClient::statusCode(const grpc::Status& status) { return failedCall(status); }

int CquorixDataClient::connect(const char* hostText, int port) {
  if (!hostText || !*hostText) return -599;
  std::string host;
  quorix_parse::splitHostPort(hostText, &host, &port);
  bool useTls = tlsAuto ? port == DEFAULT_TLS_PORT : tls.load();
  if (port == 0) port = useTls ? DEFAULT_TLS_PORT : DEFAULT_PLAIN_PORT;

  std::lock_guard<std::mutex> connecting(impl_->connectMutex);
  std::shared_ptr<const QuorixConnection> old = impl_->latest();
  if (old && old->host == host && old->port == port && old->tls == useTls &&
      old->channel->GetState(false) == GRPC_CHANNEL_READY)
    return 1;

  impl_->replace(nullptr);
  old.reset();
  if (!descriptorsToSpare()) {
    trace("connect %s:%d: no free file descriptor", host.c_str(), port);
    return -599;
  }
  std::shared_ptr<grpc::ChannelCredentials> credentials =
      useTls ? grpc::SslCredentials(grpc::SslCredentialsOptions())
             : grpc::InsecureChannelCredentials();
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(64 << 20);
  std::string target = host + ":" + std::to_string(port);
  std::shared_ptr<grpc::Channel> channel = grpc::CreateCustomChannel(target, credentials, args);
  trace("connect %s tls %d", target.c_str(), useTls ? 1 : 0);

  auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(replyTimeout());
  grpc_connectivity_state state = channel->GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    // A refused or failed handshake shows at once as a transient failure: report it
    // instead of waiting for the retries.
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN ||
        !channel->WaitForStateChange(state, deadline)) {
      trace("connect %s failed", target.c_str());
      return -599;
    }
    state = channel->GetState(true);
  }
  auto ready = std::make_shared<QuorixConnection>();
  ready->stub = qd::QuorixData::NewStub(channel);
  ready->channel = std::move(channel);
  ready->host = host;
  ready->port = port;
  ready->tls = useTls;
  impl_->replace(std::move(ready));
  return 0;
}

namespace {

template <typename Request>
void fillBase(Request* request, const char* diag, unsigned shot, unsigned sub) {
  request->set_diag(diag ? diag : "");
  request->set_shot(shot);
  request->set_sub(sub);
}

// The message of a refusal, when a call was refused.
struct Refusal {
  bool seen = false;
  std::string message;
};

// The code of a finished unary call whose reply carries a refusal code and message.
template <typename Reply>
int unaryResult(const grpc::Status& status, const Reply& reply, Refusal* refused) {
  if (!status.ok()) return failedCall(status);
  if (reply.code() != 0) {
    refused->seen = true;
    refused->message = reply.message();
    return refusal(reply.code());
  }
  return 0;
}

using PieceReader = grpc::ClientAsyncReader<qd::DataPiece>;

// Waits for the one operation outstanding on the queue until the deadline.
enum class Step { Done, Failed, TimedOut };
Step await(grpc::CompletionQueue* cq, std::chrono::system_clock::time_point deadline) {
  void* tag = nullptr;
  bool ok = false;
  switch (cq->AsyncNext(&tag, &ok, deadline)) {
    case grpc::CompletionQueue::GOT_EVENT: return ok ? Step::Done : Step::Failed;
    case grpc::CompletionQueue::TIMEOUT: return Step::TimedOut;
    default: return Step::Failed;
  }
}

// The outstanding operation of a cancelled call comes back at once; take it.
void awaitCancelled(grpc::CompletionQueue* cq) {
  void* tag = nullptr;
  bool ok = false;
  cq->Next(&tag, &ok);
}

// Reads a data stream to its end through the assembler; 0 or the call's code, and the
// message of a failed call. The stream as a whole has no deadline: the start, the meta
// piece and every piece that brings bytes may each come up to `seconds` after the one
// before, so a transfer that keeps delivering is never cut, and one that stalls ends with
// kNoAnswer. An empty chunk brings nothing: a stream of them ends as a stall does.
int readStream(grpc::ClientContext* context, grpc::CompletionQueue* cq, PieceReader* reader,
               int seconds, const DataOut& out, std::string* message, int64_t maxData,
               int64_t maxComp) {
  auto next = [seconds] {
    return std::chrono::system_clock::now() + std::chrono::seconds(seconds);
  };
  void* const tag = reader;
  CquorixStreamAssembler assembler;
  assembler.limit(maxData, maxComp);
  qd::DataPiece piece;
  int code = 0;
  reader->StartCall(tag);
  Step step = await(cq, next());
  auto until = next();
  while (step == Step::Done) {
    reader->Read(&piece, tag);
    step = await(cq, until);
    if (step != Step::Done) break;
    code = assembler.take(piece);
    if (code != 0) break;
    if (piece.piece_case() != qd::DataPiece::kChunk || !piece.chunk().empty()) until = next();
  }
  if (step == Step::TimedOut) code = kNoAnswer;
  if (code != 0) context->TryCancel();
  if (step == Step::TimedOut) awaitCancelled(cq);
  grpc::Status status;
  reader->Finish(&status, tag);
  if (await(cq, next()) == Step::TimedOut) {
    // The stream ended but its status does not come: the call did not finish in time.
    if (code == 0) code = kNoAnswer;
    context->TryCancel();
    awaitCancelled(cq);
  }
  cq->Shutdown();
  void* t = nullptr;
  bool ok = false;
  while (cq->Next(&t, &ok)) {
  }
  if (code == 0) code = status.ok() ? assembler.finish() : failedCall(status);
  if (code != 0) {
    *message = assembler.meta().message();
    return code;
  }
  storeMeta(assembler.meta(), out);
  if (out.data) *out.data = assembler.release();
  return 0;
}

}  // namespace

int CquorixDataClient::getShotParams(const char* diag, unsigned shot, unsigned sub,
                                     const char* path, std::string* text, int* count) {
  std::shared_ptr<const QuorixConnection> c = impl_->current();
  if (!c) return -599;
  qd::ShotRequest request;
  fillBase(&request, diag, shot, sub);
  request.set_path(path ? path : "");
  qd::ParamsReply reply;
  grpc::ClientContext context;
  prepareContext(&context, replyTimeout());
  Refusal refused;
  int code = unaryResult(c->stub->GetShotParams(&context, request, &reply), reply, &refused);
  if (refused.seen) setLastMessage(refused.message);
  if (code != 0) return code;
  return storeParams(reply, text, count, nullptr);
}

int CquorixDataClient::getChParams(const char* diag, unsigned shot, unsigned sub, int ch,
                                   const char* path, std::string* text, int* count, int* length) {
  std::shared_ptr<const QuorixConnection> c = impl_->current();
  if (!c) return -599;
  qd::ChannelRequest request;
  fillBase(&request, diag, shot, sub);
  request.set_ch(ch);
  request.set_path(path ? path : "");
  qd::ParamsReply reply;
  grpc::ClientContext context;
  prepareContext(&context, replyTimeout());
  Refusal refused;
  int code = unaryResult(c->stub->GetChParams(&context, request, &reply), reply, &refused);
  if (refused.seen) setLastMessage(refused.message);
  if (code != 0) return code;
  return storeParams(reply, text, count, length);
}

int CquorixDataClient::getSignalParams(const char* diag, unsigned shot, unsigned sub,
                                       const char* signal, const char* path, int* ch,
                                       std::string* text, int* count, int* length) {
  std::shared_ptr<const QuorixConnection> c = impl_->current();
  if (!c) return -599;
  qd::SignalRequest request;
  fillBase(&request, diag, shot, sub);
  request.set_signal(signal ? signal : "");
  request.set_path(path ? path : "");
  qd::ParamsReply reply;
  grpc::ClientContext context;
  prepareContext(&context, replyTimeout());
  Refusal refused;
  int code = unaryResult(c->stub->GetSignalParams(&context, request, &reply), reply, &refused);
  if (refused.seen) setLastMessage(refused.message);
  if (code != 0) return code;
  code = storeParams(reply, text, count, length);
  if (code == 0 && ch) *ch = reply.ch();
  return code;
}

int CquorixDataClient::getChData(const char* diag, unsigned shot, unsigned sub, int ch,
                                 const char* path, long* dataLength, long* compLength,
                                 std::string* method, char** data) {
  std::shared_ptr<const QuorixConnection> c = impl_->current();
  if (!c) return -599;
  qd::ChannelRequest request;
  fillBase(&request, diag, shot, sub);
  request.set_ch(ch);
  request.set_path(path ? path : "");
  grpc::ClientContext context;
  prepareContext(&context, 0);
  grpc::CompletionQueue cq;
  std::unique_ptr<PieceReader> reader = c->stub->PrepareAsyncGetChData(&context, request, &cq);
  DataOut out;
  out.dataLength = dataLength;
  out.compLength = compLength;
  out.method = method;
  out.data = data;
  std::string message;
  const ThreadLimit limit = limitOf(impl_.get());
  int code = readStream(&context, &cq, reader.get(), replyTimeout(), out, &message, limit.maxData,
                        limit.maxComp);
  if (code != 0) setLastMessage(message);
  return code;
}

int CquorixDataClient::getFrameData(const char* diag, unsigned shot, unsigned sub, int ch,
                                    int frame, const char* path, long* dataLength, long* compLength,
                                    std::string* method, std::string* imageType, int* width,
                                    int* height, char** data) {
  std::shared_ptr<const QuorixConnection> c = impl_->current();
  if (!c) return -599;
  qd::FrameRequest request;
  fillBase(&request, diag, shot, sub);
  request.set_ch(ch);
  request.set_frame(frame);
  request.set_path(path ? path : "");
  grpc::ClientContext context;
  prepareContext(&context, 0);
  grpc::CompletionQueue cq;
  std::unique_ptr<PieceReader> reader = c->stub->PrepareAsyncGetFrameData(&context, request, &cq);
  DataOut out{dataLength, compLength, method, imageType, width, height, data};
  std::string message;
  const ThreadLimit limit = limitOf(impl_.get());
  int code = readStream(&context, &cq, reader.get(), replyTimeout(), out, &message, limit.maxData,
                        limit.maxComp);
  if (code != 0) setLastMessage(message);
  return code;
}

int CquorixDataClient::getFrameAttr(const char* diag, unsigned shot, unsigned sub, int ch,
                                    int frame, const char* path, long* dataLength, long* compLength,
                                    std::string* method, std::string* imageType, int* width,
                                    int* height) {
  std::shared_ptr<const QuorixConnection> c = impl_->current();
  if (!c) return -599;
  qd::FrameRequest request;
  fillBase(&request, diag, shot, sub);
  request.set_ch(ch);
  request.set_frame(frame);
  request.set_path(path ? path : "");
  qd::DataMeta meta;
  grpc::ClientContext context;
  prepareContext(&context, replyTimeout());
  Refusal refused;
  int code = unaryResult(c->stub->GetFrameAttr(&context, request, &meta), meta, &refused);
  if (refused.seen) setLastMessage(refused.message);
  if (code != 0) return code;
  return quorix_parse::frameAttr(
      meta, DataOut{dataLength, compLength, method, imageType, width, height, nullptr});
}

int CquorixDataClient::getSegData(const char* diag, unsigned shot, unsigned sub, int ch, int seg,
                                  const char* path, long* dataLength, long* compLength,
                                  std::string* method, char** data) {
  std::shared_ptr<const QuorixConnection> c = impl_->current();
  if (!c) return -599;
  qd::SegmentRequest request;
  fillBase(&request, diag, shot, sub);
  request.set_ch(ch);
  request.set_seg(seg);
  request.set_path(path ? path : "");
  grpc::ClientContext context;
  prepareContext(&context, 0);
  grpc::CompletionQueue cq;
  std::unique_ptr<PieceReader> reader = c->stub->PrepareAsyncGetSegData(&context, request, &cq);
  DataOut out;
  out.dataLength = dataLength;
  out.compLength = compLength;
  out.method = method;
  out.data = data;
  std::string message;
  const ThreadLimit limit = limitOf(impl_.get());
  int code = readStream(&context, &cq, reader.get(), replyTimeout(), out, &message, limit.maxData,
                        limit.maxComp);
  if (code != 0) setLastMessage(message);
  return code;
}

int CquorixDataClient::getLocations(const char* diag, unsigned shot, unsigned sub, int wait,
                                    int lastSub, Calias_arc_shot_data** records, int* count) {
  std::shared_ptr<const QuorixConnection> c = impl_->current();
  if (!c) return -599;
  qd::LocationRequest request;
  fillBase(&request, diag, shot, sub);
  request.set_wait(wait);
  request.set_last_sub(lastSub);
  qd::LocationReply reply;
  grpc::ClientContext context;
  // The service may wait for the data of a running shot before it answers.
  long seconds = long(replyTimeout()) + (wait > 0 ? wait : 0);
  prepareContext(&context, seconds > INT_MAX ? INT_MAX : int(seconds));
  Refusal refused;
  int code = unaryResult(c->stub->GetLocations(&context, request, &reply), reply, &refused);
  if (refused.seen) setLastMessage(refused.message);
  if (code != 0) return code;
  return quorix_parse::locations(reply, records, count);
}

int CquorixDataClient::openSite(const char* site, int mode) {
  std::shared_ptr<const QuorixConnection> c = impl_->current();
  if (!c) return -599;
  qd::OpenSiteRequest request;
  request.set_site(site ? site : "");
  request.set_mode(mode);
  std::string keyFile = extraKeyFile();
  if (!keyFile.empty()) {
    qd::ChallengeRequest challenge;
    challenge.set_site(site ? site : "");
    qd::ChallengeReply nonce;
    grpc::ClientContext context;
    prepareContext(&context, replyTimeout());
    Refusal refused;
    int code = unaryResult(c->stub->Challenge(&context, challenge, &nonce), nonce, &refused);
    if (refused.seen) setLastMessage(refused.message);
    if (code != 0) return code;
    std::string signature;
    std::string phrase = extraPassPhrase();
    code = signNonce(keyFile, phrase, nonce.nonce(), &signature);
    for (char& ch : phrase) ch = '\0';
    if (code != 0) {
      trace("site challenge not signed (%d)", code);
      return code;
    }
    request.set_nonce(nonce.nonce());
    request.set_signature(signature);
  }
  qd::OpenSiteReply reply;
  grpc::ClientContext context;
  prepareContext(&context, replyTimeout());
  Refusal refused;
  int code = unaryResult(c->stub->OpenSite(&context, request, &reply), reply, &refused);
  if (refused.seen) setLastMessage(refused.message);
  return code;
}
