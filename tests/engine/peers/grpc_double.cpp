/*
 * Answers the archive's gRPC calls from maps that a test fills, so a client can be run against
 * known texts, blobs and failures. Each handler first goes through intercept, which logs the call
 * and applies a silent stall, a failed status or a refusal; after that it looks up its content.
 * The three data calls share serveBlob and stream, where broken lengths, pacing and later stalls
 * come in. Setters and handlers meet through the strings built by key, and m_ guards script and
 * logs because handlers run on server threads. The free functions at the end use the openssl
 * command to make the credentials that start and requireSignature take.
 */
#include "grpc_double.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <chrono>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace qd = quorix::data;

namespace {

// Builds the lookup string that setters and handlers must form in the same way, or the content is
// not found. Unused numbers stay 0: channel 3 of shot 12, sub-shot 1 of diagnostic D gives
// "ch|D|12|1|3|0". The kind comes first, so that a frame and a segment with equal numbers do not
// share an entry in blobs_.
std::string key(const std::string& diag, unsigned shot, unsigned sub, const char* kind, long a = 0,
                long b = 0) {
  std::ostringstream s;
  s << kind << '|' << diag << '|' << shot << '|' << sub << '|' << a << '|' << b;
  return s.str();
}

// An unreadable file gives an empty string here; for a certificate or key, the failure then shows
// up when the server is built.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Checks a SHA-256 signature over the nonce text with the public key in the PEM file. A missing
// file, an unreadable key and a wrong signature all give false, so the caller can't tell them
// apart.
bool verifySignature(const std::string& publicFile, const std::string& nonce,
                     const std::string& signature) {
  BIO* bio = BIO_new_file(publicFile.c_str(), "r");
  if (!bio) return false;
  EVP_PKEY* pub = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!pub) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // The verify calls return 1 only for success, and 0 or a negative number otherwise, so a plain
  // truth test would accept errors. The one-shot EVP_DigestVerify takes the signature first and
  // the signed data second.
  bool ok = md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(), reinterpret_cast<const unsigned char*>(nonce.data()),
                             nonce.size()) == 1;
  // Freeing a null context does nothing, so this also holds when EVP_MD_CTX_new failed.
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pub);
  // A rejected signature leaves entries in this thread's OpenSSL error queue, where a later call
  // could take them for its own failure.
  ERR_clear_error();
  return ok;
}

}  // namespace

// The server calls into this object, so it has to be down before the maps and the mutex are
// destroyed.
GrpcDouble::~GrpcDouble() { stop(); }

// Builds the server with this object and the added services, and returns the port the system
// picked. Services must be added before this call because they are registered only here, and they
// must outlive the server, which does not own them.
int GrpcDouble::start(bool tls, const std::string& certFile, const std::string& keyFile) {
  grpc::ServerBuilder builder;
  std::shared_ptr<grpc::ServerCredentials> credentials;
  if (tls) {
    grpc::SslServerCredentialsOptions options;
    options.pem_key_cert_pairs.push_back({readFile(keyFile), readFile(certFile)});
    credentials = grpc::SslServerCredentials(options);
  } else {
    credentials = grpc::InsecureServerCredentials();
  }
  // The builder keeps the address of port_ and fills it in during BuildAndStart, so the number is
  // not valid before that.
  builder.AddListeningPort("127.0.0.1:0", credentials, &port_);
  builder.RegisterService(this);
  for (grpc::Service* s : extra_) builder.RegisterService(s);
  server_ = builder.BuildAndStart();
  // Keeps port() at 0 after a failed start, so callers can test the port alone.
  if (!server_) port_ = 0;
  return port_;
}

// May be called repeatedly: once server_ is reset, further calls do nothing.
void GrpcDouble::stop() {
  if (server_) {
    // Running calls get one second to finish, then gRPC cancels them. That cancellation also
    // releases handlers waiting in holdUntilCancelled, which would otherwise keep Wait from
    // returning.
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    server_->Wait();
    server_.reset();
  }
}

// Appends, so several locations can be stored for one shot and are returned in the order added.
// The key leaves out the sub-shot because one GetLocations request can span a range of them.
void GrpcDouble::addLocation(const std::string& diag, unsigned shot, const qd::Location& l) {
  std::lock_guard<std::mutex> lock(m_);
  locations_[diag + "|" + std::to_string(shot)].push_back(l);
}

void GrpcDouble::setShotText(const std::string& diag, unsigned shot, unsigned sub,
                             const std::string& t) {
  std::lock_guard<std::mutex> lock(m_);
  texts_[key(diag, shot, sub, "shot")] = t;
}

// Stores the text under the channel number and, if a signal name is given, a second copy with the
// channel under that name. The copies are independent: a later call without the signal changes
// only what GetChParams returns.
void GrpcDouble::setChText(const std::string& diag, unsigned shot, unsigned sub, int ch,
                           const std::string& text, const std::string& signal) {
  std::lock_guard<std::mutex> lock(m_);
  texts_[key(diag, shot, sub, "ch", ch)] = text;
  // The name is appended to the finished key, so signal IP gives "sig|D|12|1|0|0IP";
  // GetSignalParams must join it in the same way.
  if (!signal.empty()) signals_[key(diag, shot, sub, "sig") + signal] = {ch, text};
}

// Stores a blob for GetChData; a second call with the same numbers replaces the first. dataLength
// and method are sent as given, without being checked against the bytes.
void GrpcDouble::setData(const std::string& diag, unsigned shot, unsigned sub, int ch,
                         const Blob& b) {
  std::lock_guard<std::mutex> lock(m_);
  blobs_[key(diag, shot, sub, "data", ch)] = b;
}

// The same entry serves both GetFrameData and GetFrameAttr, so the attributes always agree with
// the stored frame.
void GrpcDouble::setFrame(const std::string& diag, unsigned shot, unsigned sub, int ch, int frame,
                          const Blob& b) {
  std::lock_guard<std::mutex> lock(m_);
  blobs_[key(diag, shot, sub, "frame", ch, frame)] = b;
}

void GrpcDouble::setSegment(const std::string& diag, unsigned shot, unsigned sub, int ch, int seg,
                            const Blob& b) {
  std::lock_guard<std::mutex> lock(m_);
  blobs_[key(diag, shot, sub, "seg", ch, seg)] = b;
}

// Keeps one refusal per op: a new call replaces code, message, match and the remaining count
// together.
void GrpcDouble::refuse(const std::string& op, int code, int times, const std::string& message,
                        const std::string& match) {
  std::lock_guard<std::mutex> lock(m_);
  Scripted& s = refusals_[op];
  s.times = times;
  s.code = code;
  s.message = message;
  s.match = match;
}

// Kept apart from refusals_, so an op can have both. The status failures are used up first, and
// the refusal count does not drop meanwhile.
void GrpcDouble::failStatus(const std::string& op, grpc::StatusCode code, int times) {
  std::lock_guard<std::mutex> lock(m_);
  Scripted& s = statuses_[op];
  s.times = times;
  s.status = code;
}

void GrpcDouble::requireSignature(const std::string& publicKeyFile) {
  std::lock_guard<std::mutex> lock(m_);
  publicKeyFile_ = publicKeyFile;
}

// Returns a copy taken under the lock, as handlers may append to the log while the test reads it.
std::vector<std::string> GrpcDouble::calls() const {
  std::lock_guard<std::mutex> lock(m_);
  return calls_;
}

std::vector<std::string> GrpcDouble::users() const {
  std::lock_guard<std::mutex> lock(m_);
  return users_;
}

// The space after the op is part of the comparison, so "GetFrame" does not count "GetFrameData
// D,12,..." entries.
int GrpcDouble::count(const std::string& op) const {
  std::lock_guard<std::mutex> lock(m_);
  int n = 0;
  for (const std::string& c : calls_)
    if (c.compare(0, op.size() + 1, op + " ") == 0) ++n;
  return n;
}

// Empties the logs only; contents, faults, stalls and remaining failure counts stay as they are.
void GrpcDouble::clearCalls() {
  std::lock_guard<std::mutex> lock(m_);
  calls_.clear();
  users_.clear();
}

// Takes m_ itself, and the mutex is not recursive, so callers must not hold it.
GrpcDouble::Stall GrpcDouble::stallOf(const std::string& op) const {
  std::lock_guard<std::mutex> lock(m_);
  auto it = stalls_.find(op);
  return it == stalls_.end() ? Stall::None : it->second;
}

void GrpcDouble::holdUntilCancelled(grpc::ServerContext* ctx) {
  // A steady clock keeps the bound right even if the system time is changed during the wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!ctx->IsCancelled() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Applies the script in a fixed order: log, silent stall, failed status, refusal. A failed status
// comes back with code 0 and a status that is not OK; a refusal comes back with status OK and the
// server code. False means the handler should answer from its stored content.
bool GrpcDouble::intercept(grpc::ServerContext* ctx, const std::string& op, const std::string& args,
                           int* code, std::string* message, grpc::Status* status) {
  {
    // Logged in a scope of its own, before the stall, so that a test can see a call that is still
    // hanging. The lock must be released here because stallOf takes it again and the wait may last
    // minutes.
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back(op + " " + args);
  }
  if (stallOf(op) == Stall::Silent) {
    holdUntilCancelled(ctx);
    *status = grpc::Status(grpc::StatusCode::CANCELLED, "stalled");
    return true;
  }
  std::lock_guard<std::mutex> lock(m_);
  std::string user;
  // A call without this metadata is logged with an empty name. The value is a string_ref with no
  // promised terminator, hence the assignment by length. Calls stalled as Silent have returned
  // before this point and leave no entry.
  auto it = ctx->client_metadata().find("quorix-user");
  if (it != ctx->client_metadata().end()) user.assign(it->second.data(), it->second.size());
  users_.push_back(user);
  *status = grpc::Status::OK;
  *code = 0;
  auto st = statuses_.find(op);
  if (st != statuses_.end() && st->second.times > 0) {
    // The count drops only when the failure is really delivered; at 0 the entry stays in the map
    // but has no effect.
    --st->second.times;
    *status = grpc::Status(st->second.status, "scripted failure");
    return true;
  }
  auto rf = refusals_.find(op);
  // match is compared with the start of the logged arguments. "D,12," hits "D,12,1,3," but not
  // "D,123,1,3,", which "D,12" without the comma would hit too. An empty match fits every call,
  // and a call that does not fit leaves the count alone.
  if (rf != refusals_.end() && rf->second.times > 0 &&
      args.compare(0, rf->second.match.size(), rf->second.match) == 0) {
    --rf->second.times;
    *code = rf->second.code;
    *message = rf->second.message;
    return true;
  }
  return false;
}

// A refusal and a missing text both travel as a code in the reply with gRPC status OK; only
// failStatus and a silent stall give a failed status.
grpc::Status GrpcDouble::GetShotParams(grpc::ServerContext* ctx, const qd::ShotRequest* r,
                                       qd::ParamsReply* reply) {
  std::ostringstream a;
  a << r->diag() << ',' << r->shot() << ',' << r->sub() << ',' << r->path();
  int code;
  std::string message;
  grpc::Status status;
  if (intercept(ctx, "GetShotParams", a.str(), &code, &message, &status)) {
    reply->set_code(code);
    reply->set_message(message);
    return status;
  }
  // intercept has released the lock by now, so it can be taken again for the lookup.
  std::lock_guard<std::mutex> lock(m_);
  auto it = texts_.find(key(r->diag(), r->shot(), r->sub(), "shot"));
  if (it == texts_.end()) {
    reply->set_code(20002);
    reply->set_message("Shot (channel?) file not found");
  } else {
    reply->set_text(it->second);
  }
  return grpc::Status::OK;
}

grpc::Status GrpcDouble::GetChParams(grpc::ServerContext* ctx, const qd::ChannelRequest* r,
                                     qd::ParamsReply* reply) {
  std::ostringstream a;
  a << r->diag() << ',' << r->shot() << ',' << r->sub() << ',' << r->ch() << ',' << r->path();
  int code;
  std::string message;
  grpc::Status status;
  if (intercept(ctx, "GetChParams", a.str(), &code, &message, &status)) {
    reply->set_code(code);
    reply->set_message(message);
    return status;
  }
  std::lock_guard<std::mutex> lock(m_);
  auto it = texts_.find(key(r->diag(), r->shot(), r->sub(), "ch", r->ch()));
  if (it == texts_.end()) {
    reply->set_code(20003);
    reply->set_message("Channel parameter not found");
  } else {
    reply->set_text(it->second);
    // The channel number is echoed only with a found text.
    reply->set_ch(r->ch());
  }
  return grpc::Status::OK;
}

// Finds the text by signal name and also returns the channel number stored with it by setChText.
grpc::Status GrpcDouble::GetSignalParams(grpc::ServerContext* ctx, const qd::SignalRequest* r,
                                         qd::ParamsReply* reply) {
  std::ostringstream a;
  a << r->diag() << ',' << r->shot() << ',' << r->sub() << ',' << r->signal() << ',' << r->path();
  int code;
  std::string message;
  grpc::Status status;
  if (intercept(ctx, "GetSignalParams", a.str(), &code, &message, &status)) {
    reply->set_code(code);
    reply->set_message(message);
    return status;
  }
  std::lock_guard<std::mutex> lock(m_);
  auto it = signals_.find(key(r->diag(), r->shot(), r->sub(), "sig") + r->signal());
  if (it == signals_.end()) {
    reply->set_code(20105);
    reply->set_message("Not found SignalName");
  } else {
    reply->set_ch(it->second.first);
    reply->set_text(it->second.second);
  }
  return grpc::Status::OK;
}

// Sends a meta piece and then the bytes in chunks, bent by the op's fault, stall and pace. An
// error code or a null blob sends a lone meta piece with the code, and the faults do not touch it.
grpc::Status GrpcDouble::stream(grpc::ServerContext* ctx, const std::string& op, const Blob* blob,
                                grpc::ServerWriter<qd::DataPiece>* writer, int code,
                                const std::string& message) {
  Fault f;
  size_t chunk;
  int paceMs;
  {
    // The settings are copied under the lock and the lock is dropped before writing. Holding it
    // through slow writes or stalls would block the setters, the logs and the other handlers.
    std::lock_guard<std::mutex> lock(m_);
    auto it = faults_.find(op);
    f = it == faults_.end() ? Fault::None : it->second;
    chunk = chunk_;
    auto p = paces_.find(op);
    paceMs = p == paces_.end() ? 0 : p->second;
  }
  const Stall stall = stallOf(op);
  qd::DataPiece piece;
  qd::DataMeta* meta = piece.mutable_meta();
  if (code != 0 || !blob) {
    // A code passed in wins; 20004 is only a fallback, as serveBlob already supplies a code for
    // missing blobs.
    meta->set_code(code != 0 ? code : 20004);
    meta->set_message(code != 0 ? message : "Channel data not found");
    writer->Write(piece);
    return grpc::Status::OK;
  }
  int64_t comp = int64_t(blob->bytes.size());
  meta->set_data_length(blob->dataLength);
  // Announces the true number of stored bytes. The length faults below overwrite only this
  // announcement and leave the bytes as they are.
  meta->set_comp_length(comp);
  meta->set_method(blob->method);
  meta->set_image_type(blob->imageType);
  meta->set_width(blob->width);
  meta->set_height(blob->height);
  if (f == Fault::NegativeLength) meta->set_comp_length(-1);
  if (f == Fault::HugeLength) meta->set_comp_length(int64_t(1) << 62);
  if (f == Fault::TerabyteLength) meta->set_comp_length(int64_t(1) << 40);
  // Handled before the stalls, so AfterMeta, AfterLast and EmptyChunks have no effect on a flooded
  // stream.
  if (f == Fault::Flood) {
    constexpr int64_t kFlood = int64_t(1) << 30;
    // Both lengths are equal and the method is NONE, so the announcement is consistent and only
    // its size is unusual. The blob's own bytes are not sent.
    meta->set_data_length(kFlood);
    meta->set_comp_length(kFlood);
    meta->set_method("NONE");
    qd::DataPiece c;
    c.set_chunk(std::string(size_t(1) << 20, '\0'));
    if (!writer->Write(piece)) return grpc::Status::OK;
    // At 1 MiB a piece, 2^30 bytes take 1024 writes. One message is reused, so the double itself
    // never holds the full gigabyte.
    for (int64_t sent = 0; sent < kFlood && !ctx->IsCancelled(); sent += int64_t(c.chunk().size()))
      if (!writer->Write(c)) break;
    return grpc::Status::OK;
  }
  // With NoMeta the bytes start without any announcement.
  if (f != Fault::NoMeta) writer->Write(piece);
  if (stall == Stall::AfterMeta) {
    holdUntilCancelled(ctx);
    return grpc::Status(grpc::StatusCode::CANCELLED, "stalled");
  }
  std::string bytes = blob->bytes;
  // The meta piece is already out with the full length, so 10 stored bytes are announced as 10 but
  // sent as 9, or as 11 with Surplus. An empty blob can't be shortened and goes out unchanged.
  if (f == Fault::Short && !bytes.empty()) bytes.pop_back();
  if (f == Fault::Surplus) bytes.push_back('X');
  // Only the first chunk carries data, so a blob longer than one chunk never completes although
  // messages keep arriving.
  if (stall == Stall::EmptyChunks) {
    qd::DataPiece c;
    c.set_chunk(bytes.substr(0, chunk));
    writer->Write(c);
    c.set_chunk(std::string());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ctx->IsCancelled() && std::chrono::steady_clock::now() < until)
      if (!writer->Write(c)) break;
    return grpc::Status::OK;
  }
  // 10 bytes with a chunk size of 4 go out as 4, 4 and 2, since substr stops at the end. The step
  // must not be 0 or the loop would not end; setChunkSize raises 0 to 1. An empty blob sends no
  // chunk, and so no second meta piece for TwoMeta either.
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    // The pause comes before each chunk, the first included; the meta piece is not delayed.
    if (paceMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
    if (ctx->IsCancelled()) return grpc::Status(grpc::StatusCode::CANCELLED, "given up");
    qd::DataPiece c;
    c.set_chunk(bytes.substr(at, chunk));
    writer->Write(c);
    if (f == Fault::TwoMeta && at == 0) writer->Write(piece);
  }
  if (stall == Stall::AfterLast) {
    holdUntilCancelled(ctx);
    return grpc::Status(grpc::StatusCode::CANCELLED, "stalled");
  }
  return grpc::Status::OK;
}

// Common path of the three data calls: intercept, lookup, then stream. The caller supplies the key
// and the error for a missing blob.
grpc::Status GrpcDouble::serveBlob(grpc::ServerContext* ctx, const std::string& op,
                                   const std::string& args, const std::string& blobKey,
                                   int missingCode, const char* missingMessage,
                                   grpc::ServerWriter<qd::DataPiece>* writer) {
  int code;
  std::string message;
  grpc::Status status;
  // Only a failed status ends the call here. A refusal has status OK and goes on to stream,
  // because a data call reports its code in the meta piece.
  if (intercept(ctx, op, args, &code, &message, &status) && !status.ok()) return status;
  Blob b;
  bool have;
  {
    std::lock_guard<std::mutex> lock(m_);
    auto it = blobs_.find(blobKey);
    have = it != blobs_.end();
    // Copied so that stream can work without the lock, even if a setter replaces the blob
    // meanwhile.
    if (have) b = it->second;
  }
  // A scripted refusal keeps its own code even if the blob is missing as well.
  if (!have && code == 0) {
    code = missingCode;
    message = missingMessage;
  }
  return stream(ctx, op, have ? &b : nullptr, writer, code, message);
}

grpc::Status GrpcDouble::GetChData(grpc::ServerContext* ctx, const qd::ChannelRequest* r,
                                   grpc::ServerWriter<qd::DataPiece>* writer) {
  std::ostringstream a;
  a << r->diag() << ',' << r->shot() << ',' << r->sub() << ',' << r->ch() << ',' << r->path();
  return serveBlob(ctx, "GetChData", a.str(), key(r->diag(), r->shot(), r->sub(), "data", r->ch()),
                   20004, "Channel data not found", writer);
}

grpc::Status GrpcDouble::GetFrameData(grpc::ServerContext* ctx, const qd::FrameRequest* r,
                                      grpc::ServerWriter<qd::DataPiece>* writer) {
  std::ostringstream a;
  a << r->diag() << ',' << r->shot() << ',' << r->sub() << ',' << r->ch() << ',' << r->frame()
    << ',' << r->path();
  return serveBlob(ctx, "GetFrameData", a.str(),
                   key(r->diag(), r->shot(), r->sub(), "frame", r->ch(), r->frame()), 20005,
                   "Frame data not found", writer);
}

grpc::Status GrpcDouble::GetSegData(grpc::ServerContext* ctx, const qd::SegmentRequest* r,
                                    grpc::ServerWriter<qd::DataPiece>* writer) {
  std::ostringstream a;
  a << r->diag() << ',' << r->shot() << ',' << r->sub() << ',' << r->ch() << ',' << r->seg() << ','
    << r->path();
  return serveBlob(ctx, "GetSegData", a.str(),
                   key(r->diag(), r->shot(), r->sub(), "seg", r->ch(), r->seg()), 20008,
                   "Segment data not found", writer);
}

// Returns the same description that GetFrameData sends first, but as a single reply. The op has
// its own script entries, and stream faults do not apply to it.
grpc::Status GrpcDouble::GetFrameAttr(grpc::ServerContext* ctx, const qd::FrameRequest* r,
                                      qd::DataMeta* meta) {
  std::ostringstream a;
  a << r->diag() << ',' << r->shot() << ',' << r->sub() << ',' << r->ch() << ',' << r->frame()
    << ',' << r->path();
  int code;
  std::string message;
  grpc::Status status;
  if (intercept(ctx, "GetFrameAttr", a.str(), &code, &message, &status)) {
    meta->set_code(code);
    meta->set_message(message);
    return status;
  }
  std::lock_guard<std::mutex> lock(m_);
  auto it = blobs_.find(key(r->diag(), r->shot(), r->sub(), "frame", r->ch(), r->frame()));
  if (it == blobs_.end()) {
    meta->set_code(20005);
    meta->set_message("Frame data not found");
    return grpc::Status::OK;
  }
  meta->set_data_length(it->second.dataLength);
  meta->set_comp_length(int64_t(it->second.bytes.size()));
  meta->set_method(it->second.method);
  meta->set_image_type(it->second.imageType);
  meta->set_width(it->second.width);
  meta->set_height(it->second.height);
  return grpc::Status::OK;
}

// Returns the stored locations of a shot whose sub-shot lies in the requested range, and code
// 20001 if none is left.
grpc::Status GrpcDouble::GetLocations(grpc::ServerContext* ctx, const qd::LocationRequest* r,
                                      qd::LocationReply* reply) {
  std::ostringstream a;
  a << r->diag() << ',' << r->shot() << ',' << r->sub() << ',' << r->wait() << ',' << r->last_sub();
  int code;
  std::string message;
  grpc::Status status;
  if (intercept(ctx, "GetLocations", a.str(), &code, &message, &status)) {
    reply->set_code(code);
    reply->set_message(message);
    return status;
  }
  std::lock_guard<std::mutex> lock(m_);
  auto it = locations_.find(r->diag() + "|" + std::to_string(r->shot()));
  if (it != locations_.end()) {
    for (const qd::Location& l : it->second) {
      // A last_sub of -1 leaves the range open at the top, and -9 takes everything whatever sub
      // is. Otherwise the end is never below the start: sub 2 with last_sub 5 takes 2 to 5, while
      // sub 3 with last_sub 0 takes just 3.
      int64_t last = r->last_sub() == -1 ? INT64_MAX : std::max<int64_t>(r->sub(), r->last_sub());
      bool take =
          r->last_sub() == -9 || (l.alias_subshot() >= r->sub() && l.alias_subshot() <= last);
      if (take) *reply->add_locations() = l;
    }
  }
  if (reply->locations_size() == 0) {
    reply->set_code(20001);
    reply->set_message("Shot (channel?) data not found");
  }
  return grpc::Status::OK;
}

grpc::Status GrpcDouble::Challenge(grpc::ServerContext* ctx, const qd::ChallengeRequest* r,
                                   qd::ChallengeReply* reply) {
  int code;
  std::string message;
  grpc::Status status;
  if (intercept(ctx, "Challenge", r->site(), &code, &message, &status)) {
    reply->set_code(code);
    reply->set_message(message);
    return status;
  }
  std::lock_guard<std::mutex> lock(m_);
  // calls_ already contains this call, so the first challenge of a new double starts with
  // "nonce-1-". Only the latest nonce is kept, so a new challenge makes OpenSite reject an older
  // one.
  lastNonce_ = "nonce-" + std::to_string(calls_.size()) + "-" + std::to_string(getpid());
  reply->set_nonce(lastNonce_);
  return grpc::Status::OK;
}

grpc::Status GrpcDouble::OpenSite(grpc::ServerContext* ctx, const qd::OpenSiteRequest* r,
                                  qd::OpenSiteReply* reply) {
  std::ostringstream a;
  // The log says only whether a signature came along, which keeps entries comparable between runs.
  a << r->site() << ',' << r->mode() << ',' << (r->signature().empty() ? "unsigned" : "signed");
  int code;
  std::string message;
  grpc::Status status;
  if (intercept(ctx, "OpenSite", a.str(), &code, &message, &status)) {
    reply->set_code(code);
    reply->set_message(message);
    return status;
  }
  std::lock_guard<std::mutex> lock(m_);
  // Without a key file any request succeeds, signed or not. With one, the nonce must be the latest
  // issued and the signature must fit it, so Challenge has to come first.
  if (!publicKeyFile_.empty() &&
      (r->nonce() != lastNonce_ || !verifySignature(publicKeyFile_, r->nonce(), r->signature()))) {
    reply->set_code(30102);
    reply->set_message("Illegal Signature");
  }
  return grpc::Status::OK;
}

// Returns an empty string on failure. The directory is left in place; removing it is up to the
// caller.
std::string makeTempDir(const std::string& tag) {
  std::string base = std::string(VDZ_BINARY_DIR) + "/tmp";
  std::string mk = "mkdir -p '" + base + "'";
  if (system(mk.c_str()) != 0) return "";
  std::string pattern = base + "/" + tag + "-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer ending in a null
  // byte.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return "";
  return buf.data();
}

// Sets both paths even when the command fails, so callers must check the result. The key is
// written without a pass phrase, since start hands it to gRPC without one.
bool makeTestCertificate(const std::string& dir, std::string* certFile, std::string* keyFile) {
  *certFile = dir + "/cert.pem";
  *keyFile = dir + "/key.pem";
  // Clients compare the address they dial with the subjectAltName entries, so the loopback IP has
  // to be listed there as an IP and not just in the subject.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + *keyFile + "' -out '" +
                    *certFile +
                    "' -days 2 -subj /CN=127.0.0.1 -addext "
                    "subjectAltName=IP:127.0.0.1,DNS:localhost >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

bool makeTestKeyPair(const std::string& dir, const std::string& passPhrase,
                     std::string* privateFile, std::string* publicFile) {
  *privateFile = dir + "/user.pem";
  *publicFile = dir + "/user.pub.pem";
  // The pass phrase is needed twice: to encrypt the new key, and to open it again when the public
  // half is extracted. With an empty one both options vanish and the key is stored in plain form.
  std::string enc = passPhrase.empty() ? "" : " -aes256 -pass 'pass:" + passPhrase + "'";
  std::string in = passPhrase.empty() ? "" : " -passin 'pass:" + passPhrase + "'";
  // The second command reads the first one's output, so it runs only after success. Its -pubout
  // format is the one verifySignature reads.
  std::string cmd = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256" + enc +
                    " -out '" + *privateFile + "' >/dev/null 2>&1 && openssl pkey -in '" +
                    *privateFile + "'" + in + " -pubout -out '" + *publicFile + "' >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}
