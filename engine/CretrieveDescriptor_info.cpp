// Shot and channel metadata of the descriptor: loading the typed information and handing
// it to the public interface.
#include "CretrieveDescriptor.h"

#include <climits>
#include <cstring>
#include <new>
#include <strings.h>

#include "CClientEnvironment.h"
#include "CParamSet.h"
#include "CarcChInfo.h"
#include "CarcShotInfo.h"
#include "TextCopy.h"

namespace {

// The copy is a heap array that its receiver releases with delete[]. The length is counted on the
// copy, not on the source, so a failed copy reports 0 together with the null pointer.
char* newCopy(const char* text, int* length) {
  char* copy = vdz::copyText(text);
  if (length) *length = copy ? int(strlen(copy)) : 0;
  return copy;
}

// A null text counts as an empty one. strncpy fills the rest of the buffer with zeros: "ab" with a
// size of 8 writes two characters and six zeros, so size must not exceed what the caller's buffer
// holds.
void copyBounded(char* out, const char* text, int size) {
  if (out && size > 0) strncpy(out, text ? text : "", size_t(size));
}

// A text parameter into a caller buffer (truncated), empty when absent.
void textInto(CParamSet* set, const char* name, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  if (!set->GetParam(name, buffer, size)) buffer[0] = '\0';
}

// The parameter is a reference to an array of exactly six pointers, so a caller passing a list of
// another length does not compile. Null entries are outputs the caller did not ask for.
void zeroShotNumbers(unsigned* channels, short* const (&numbers)[6]) {
  if (channels) *channels = 0;
  for (short* n : numbers)
    if (n) *n = 0;
}

// True when the product fits in 64 bits; on overflow the result is false and out must not be used.
bool mulOk(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }

}  // namespace

// For outputs whose size the interface does not carry: the caller's buffer must hold TEXT_SIZE
// bytes. At most TEXT_SIZE - 1 characters are copied and the terminator is always written, so a
// longer text is cut rather than written past that size.
void CretrieveDescriptor::copyUnsized(char* out, const char* text) {
  if (!out) return;
  const char* t = text ? text : "";
  size_t n = strnlen(t, size_t(TEXT_SIZE) - 1);
  memcpy(out, t, n);
  out[n] = '\0';
}

// Loads the shot's information once and keeps it in shotInfo. openLocation passes reload for each
// location it opens, so that the cache describes the connected one, while the ShotInfo calls pass
// false and are served from the cache.
int CretrieveDescriptor::getShotInfo(bool reload) {
  bool connected = usesV1() ? comm != nullptr : dataClient != nullptr;
  if (!connected) return set_error(-111, 3001);
  if (shotInfo && !reload) return 0;
  // The old information goes before the request is made, so a failed reload leaves no cache at all
  // and the next call asks again.
  delete shotInfo;
  shotInfo = new (std::nothrow) CarcShotInfo;
  if (!shotInfo) return set_error(-10, 3001);
  CParamSet* set = getShotParams();
  // A set can come back together with an error code, so both are tested and both objects are
  // freed. No set and no code is reported as -10, so that a failure is never returned as 0.
  if (errorCode != 0 || !set) {
    delete set;
    delete shotInfo;
    shotInfo = nullptr;
    return errorCode != 0 ? errorCode : set_error(-10, 3001);
  }
  fillShotInfo(shotInfo, set, locations.getServerName());
  delete set;
  return 0;
}

// Translates the parameter set into the fields of info. The set stays the caller's, which deletes
// it after this call.
void CretrieveDescriptor::fillShotInfo(CarcShotInfo* info, CParamSet* set, const char* server) {
  unsigned channels = 0;
  set->GetParam("ChannelNumber", &channels);
  info->channels = channels;
  char* date = nullptr;
  // The second spelling is asked for only when the first is absent, so a set carrying either name
  // gives a date.
  if (!set->GetParam("AcquisitionDate", &date)) set->GetParam("AcquistionDate", &date);
  // The date text starts after its first character; a shorter one gives no date.
  if (date && strlen(date) >= 2)
    CParamSet::timeSeparate(date + 1, &info->year, &info->month, &info->day, &info->hour,
                            &info->minute, &info->second);
  delete[] date;
  char* text = nullptr;
  // GetParam hands over an array that is freed here. On failure the pointer is put back to null,
  // which selects the empty text below and makes the delete[] harmless.
  if (!set->GetParam("ManagementVersion", &text)) text = nullptr;
  info->setManagement(text ? text : "");
  delete[] text;
  text = nullptr;
  if (!set->GetParam("Comment", &text)) text = nullptr;
  info->setComment(text ? text : "");
  delete[] text;
  info->setServer(server);
}

// Variant for caller-owned buffers. On failure each output that was passed is set to zero or to an
// empty text, so a caller that ignores the code does not read old contents.
int CretrieveDescriptor::ShotInfo(unsigned* channels, short* year, short* month, short* day,
                                  short* hour, short* minute, short* second, char* management,
                                  char* comment, int commentLen, char* server) {
  int rc = getShotInfo(false);
  short* numbers[] = {year, month, day, hour, minute, second};
  if (rc != 0) {
    zeroShotNumbers(channels, numbers);
    copyUnsized(management, "");
    copyUnsized(server, "");
    if (comment && commentLen > 0) comment[0] = '\0';
    return rc;
  }
  const CarcShotInfo& s = *shotInfo;
  // The order must match that of the pointers in numbers, since the two arrays are paired by
  // index.
  short values[] = {s.year, s.month, s.day, s.hour, s.minute, s.second};
  if (channels) *channels = s.channels;
  for (int i = 0; i < 6; ++i)
    if (numbers[i]) *numbers[i] = values[i];
  copyUnsized(management, s.managementVersion);
  copyUnsized(server, s.server);
  copyBounded(comment, s.comment, commentLen);
  return 0;
}

// Variant that allocates: each text returned is a separate array the caller releases with
// delete[]. On failure the text pointers become null and the lengths 0, so releasing them
// unconditionally is harmless.
int CretrieveDescriptor::ShotInfo(unsigned* channels, short* year, short* month, short* day,
                                  short* hour, short* minute, short* second, char** management,
                                  int* managementLen, char** comment, int* commentLen,
                                  char** server, int* serverLen) {
  int rc = getShotInfo(false);
  short* numbers[] = {year, month, day, hour, minute, second};
  char** texts[] = {management, comment, server};
  int* lengths[] = {managementLen, commentLen, serverLen};
  if (rc != 0) {
    zeroShotNumbers(channels, numbers);
    for (int i = 0; i < 3; ++i) {
      if (texts[i]) *texts[i] = nullptr;
      if (lengths[i]) *lengths[i] = 0;
    }
    return rc;
  }
  const CarcShotInfo& s = *shotInfo;
  short values[] = {s.year, s.month, s.day, s.hour, s.minute, s.second};
  if (channels) *channels = s.channels;
  for (int i = 0; i < 6; ++i)
    if (numbers[i]) *numbers[i] = values[i];
  // Same order as texts and lengths: management, comment, server. The loop pairs the three arrays
  // by index.
  const char* sources[] = {s.managementVersion, s.comment, s.server};
  for (int i = 0; i < 3; ++i) {
    int n = 0;
    // The copy is made even when the caller passed no text pointer, because the length is taken
    // from it. A caller can thus ask for a length alone: a comment "abc" gives 3 and the copy is
    // dropped.
    char* copy = newCopy(sources[i], &n);
    if (texts[i])
      *texts[i] = copy;
    else
      delete[] copy;
    if (lengths[i]) *lengths[i] = n;
  }
  return 0;
}

// Asks for the parameters on each call and neither reads nor fills the shotInfo cache. A missing
// number is reported as 0 and a missing text as empty; null outputs are skipped.
int CretrieveDescriptor::ShotParams(char* management, int managementSize, char* comment,
                                    int commentSize, char* acquisitionDate, int dateSize,
                                    char* archiveDate, int archiveSize, char* moduleGroup,
                                    int groupSize, unsigned* moduleNumber, unsigned* channelNumber,
                                    unsigned* collectedChannel, unsigned* shotOut,
                                    unsigned* subShotOut) {
  bool connected = usesV1() ? comm != nullptr : dataClient != nullptr;
  if (!connected) return set_error(-111, 3001);
  CParamSet* set = getShotParams();
  if (!set) return errorCode;
  unsigned v = 0;
  if (shotOut) *shotOut = set->GetParam("Shot", &v) ? v : 0;
  v = 0;
  if (subShotOut) *subShotOut = set->GetParam("SubShot", &v) ? v : 0;
  textInto(set, "ManagementVersion", management, managementSize);
  // The fallback goes through textInto, which also empties the buffer when neither spelling is
  // present.
  if (acquisitionDate && dateSize > 0 &&
      !set->GetParam("AcquisitionDate", acquisitionDate, dateSize))
    textInto(set, "AcquistionDate", acquisitionDate, dateSize);
  textInto(set, "ModuleGroup", moduleGroup, groupSize);
  v = 0;
  if (moduleNumber) *moduleNumber = set->GetParam("ModuleNumber", &v) ? v : 0;
  // Read whether or not the caller wants the channel number, because it also stands in for a
  // missing "CollectedChannel" below.
  unsigned channelsRead = 0;
  set->GetParam("ChannelNumber", &channelsRead);
  if (channelNumber) *channelNumber = channelsRead;
  v = 0;
  if (collectedChannel)
    *collectedChannel = set->GetParam("CollectedChannel", &v) ? v : channelsRead;
  textInto(set, "Comment", comment, commentSize);
  textInto(set, "ArchiveDate", archiveDate, archiveSize);
  delete set;
  return 0;
}

// Makes chInfo describe the channel. A result of 0 does not prove that it does: when the request
// gives no set, 0 is returned and the code is left in errorCode. Callers therefore clear the code
// first and test both afterwards.
int CretrieveDescriptor::setChInfos(int channel) {
  if (chInfo && currentChannel == channel) return 0;
  // Sub-shot numbers count in 16 bits, so only the low 16 bits are compared: 65535 and -1 are the
  // same sub-shot here. A difference means the request covers several sub-shots and the length
  // must be summed over them.
  bool spans = static_cast<unsigned short>(subShot) != static_cast<unsigned short>(lastSubShot);
  // The parameters are asked where the open left the cursor (for a request over several
  // sub-shots the last one, so that they describe all of them), never where an earlier
  // read of another channel or frame happened to leave it. A prefetched channel's
  // parameters, received there, spare the request.
  int rc = reconnectIfClosed();
  if (rc != 0) return rc;
  resetCursor();
  bool answered = false;
  CParamSet* set = takePoolParams(channel, &answered);
  // The server is asked only when the pool had no answer. An answer without a set is also final
  // and is not followed by a second request.
  if (!set && !answered) set = getChParams(channel);
  if (!set) return 0;  // the request's code stays in the descriptor, the cache as it was
  char* name = nullptr;
  if (!set->GetParam("SignalName", &name)) name = nullptr;
  // takeChannel owns the set from here, whatever it returns, so it must not be deleted or read
  // afterwards. The name points to an array of its own and can be freed after the call.
  rc = takeChannel(set, channel, name ? name : "", spans);
  delete[] name;
  return rc;
}

// Same steps by signal name, without consulting the channel pool. The cache matches on the exact
// name, upper and lower case being distinct, and then gives the number of the cached channel
// without a request.
int CretrieveDescriptor::setChInfos(const char* name, int* channel) {
  if (chInfo && signalName && name && strcmp(signalName, name) == 0) {
    if (channel) *channel = currentChannel;
    return 0;
  }
  bool spans = static_cast<unsigned short>(subShot) != static_cast<unsigned short>(lastSubShot);
  int rc = reconnectIfClosed();
  if (rc != 0) return rc;
  resetCursor();
  int ch = 0;
  CParamSet* set = getChParams(name, &ch);
  if (!set) return 0;
  if (channel) *channel = ch;
  // The name is cached as it was asked for, not as the set spells it, so that repeating the same
  // call finds it in the cache.
  return takeChannel(set, ch, name ? name : "", spans);
}

// Turns a received set into the cached channel and takes ownership of the set on every path. The
// order is check, allocate, replace the cache, then adjust the lengths, so a refusal or lack of
// memory leaves the previous channel usable.
int CretrieveDescriptor::takeChannel(CParamSet* set, int channel, const char* name, bool spans) {
  // The information calls report the count in 16 bits and the parameter calls copy as many
  // parameters as it says into arrays sized by it: a channel with more than that can carry
  // is refused, never reported cut. The cache stays as it was.
  if (set->GetParamCount() > USHRT_MAX) {
    delete set;
    return set_error(-116, 4005);
  }
  // Once built, the information object owns the set. The failure branch below therefore deletes
  // one or the other, never both, which would free the set twice.
  CarcChInfo* info = new (std::nothrow) CarcChInfo(set);
  char* nameCopy = newCopy(name, nullptr);
  if (!info || !nameCopy) {
    if (info)
      delete info;
    else
      delete set;
    delete[] nameCopy;
    return set_error(-10, 4005);
  }
  // Both new objects exist by now, so the information, the channel number and the name change
  // together and never describe different channels.
  delete chInfo;
  chInfo = info;
  currentChannel = channel;
  delete[] signalName;
  signalName = nameCopy;
  if (spans) lengthOverSubShots(chInfo);
  // Within the request's range the channel is as long as the range.
  int ranged = rangeChannel(channel);
  if (ranged != 0) return ranged;
  // A large channel asks the transfer server for a longer time-out first; only for a
  // channel that did load.
  if (!useV2 && errorCode == 0) {
    // Counted in units of 100,000,000 bytes, rounded down: 250,000,000 bytes give 2 and send
    // nothing, 300,000,000 give 3 and are announced. The limit is applied before the narrowing to
    // int.
    int64_t n = chInfo->dataLength / 100000000;
    if (n > INT_MAX) n = INT_MAX;
    if (n > 2) configToServer(int(n));
  }
  return 0;
}

// Corrects the frame count together with the length, since both must describe the same span of
// sub-shots.
void CretrieveDescriptor::lengthOverSubShots(CarcChInfo* info) {
  // Over several sub-shots the length counts all of them up to the last.
  info->dataLength = lastSubAllDataLength(info->params);
  // A frame size of 0 would divide by zero, so the count is then left as it was. Otherwise whole
  // frames are counted: 10,000 bytes at 4,096 a frame give 2. The result is capped at the largest
  // 32-bit value.
  if (info->frameByteSize != 0) {
    int64_t f = info->dataLength / int64_t(info->frameByteSize);
    info->frames = int32_t(f > INT32_MAX ? INT32_MAX : f);
  }
}

// The stored frame count stands unless it is 0. The last sample number replaces a count of 0 only
// outside sub-shot 1, for a channel with sized frames, and when that number can be read.
int CretrieveDescriptor::framesOrLastSample() const {
  long last = 0;
  if (chInfo->frames != 0 || chInfo->subShot == 1 || !chInfo->frameSized ||
      !chInfo->getLastSampleNo(&last))
    return chInfo->frames;
  return int(last);
}

// Needs a loaded chInfo, so callers come here after setChInfos and the test of errorCode. The cast
// of the parameter count relies on takeChannel having refused sets of more than 65535 parameters.
int CretrieveDescriptor::copyChannelInfo(long* dataLength, long* compLength,
                                         unsigned short* paramCount, short* dataType,
                                         unsigned short* resolution) {
  if (dataLength) *dataLength = long(chInfo->dataLength);
  if (compLength) *compLength = long(chInfo->compLength);
  if (paramCount) *paramCount = static_cast<unsigned short>(chInfo->paramCount);
  if (dataType) *dataType = chInfo->dataType;
  if (resolution) *resolution = chInfo->resolution;
  return 0;
}

// The code is cleared first because setChInfos can return 0 without touching it: on a cache hit an
// error from an earlier call would otherwise be reported as this one's. On failure the outputs are
// left untouched.
int CretrieveDescriptor::ChInfo(int channel, long* dataLength, long* compLength,
                                unsigned short* paramCount, short* dataType, char* imageType,
                                unsigned short* resolution, int* frames, char* management,
                                char* comment, int commentLen) {
  set_error(0, 0);
  int rc = setChInfos(channel);
  if (rc != 0) return rc;
  // Catches the request that failed although setChInfos returned 0. Going on would describe the
  // previously cached channel, or read a null chInfo.
  if (errorCode != 0) return errorCode;
  copyChannelInfo(dataLength, compLength, paramCount, dataType, resolution);
  copyUnsized(imageType, chInfo->imageType);
  copyUnsized(management, chInfo->managementVersion);
  copyBounded(comment, chInfo->comment, commentLen);
  if (frames) {
    long last = 0;
    // Differs from framesOrLastSample in two ways: a valid time range is required, and a non-zero
    // stored count does not win over the last sample number.
    if (timeRangeValid() && chInfo->subShot != 1 && chInfo->frameSized &&
        chInfo->getLastSampleNo(&last))
      *frames = int(last);
    else
      *frames = chInfo->frames;
  }
  return 0;
}

// Variant that allocates its texts, with the ownership rule of the matching ShotInfo: the caller
// releases each one with delete[]. When it fails, no output is written, so pointers must be
// initialised before the call.
int CretrieveDescriptor::ChInfo(int channel, long* dataLength, long* compLength,
                                unsigned short* paramCount, short* dataType, char** imageType,
                                int* imageTypeLen, unsigned short* resolution, int* frames,
                                char** management, int* managementLen, char** comment,
                                int* commentLen) {
  set_error(0, 0);
  int rc = setChInfos(channel);
  if (rc != 0) return rc;
  if (errorCode != 0) return errorCode;
  copyChannelInfo(dataLength, compLength, paramCount, dataType, resolution);
  char** texts[] = {imageType, management, comment};
  int* lengths[] = {imageTypeLen, managementLen, commentLen};
  const char* sources[] = {chInfo->imageType, chInfo->managementVersion, chInfo->comment};
  for (int i = 0; i < 3; ++i) {
    int n = 0;
    char* copy = newCopy(sources[i], &n);
    if (texts[i])
      *texts[i] = copy;
    else
      delete[] copy;
    if (lengths[i]) *lengths[i] = n;
  }
  if (frames) *frames = framesOrLastSample();
  return 0;
}

// Selects by signal name instead of number. The number returned is that of the cached channel,
// which setChInfos has just loaded or confirmed.
int CretrieveDescriptor::SignalInfo(const char* name, int* channel, long* dataLength,
                                    long* compLength, unsigned short* paramCount, short* dataType,
                                    char* imageType, unsigned short* resolution, int* frames,
                                    char* management, char* comment, int commentLen) {
  set_error(0, 0);
  int ch = 0;
  int rc = setChInfos(name, &ch);
  if (rc != 0) return rc;
  if (errorCode != 0) return errorCode;
  if (channel) *channel = currentChannel;
  copyChannelInfo(dataLength, compLength, paramCount, dataType, resolution);
  copyUnsized(imageType, chInfo->imageType);
  copyUnsized(management, chInfo->managementVersion);
  copyBounded(comment, chInfo->comment, commentLen);
  if (frames) *frames = framesOrLastSample();
  return 0;
}

namespace {
// Sizes assumed by the two overloads that take none: their callers must provide 128 bytes for each
// name and 256 for each value.
constexpr int NAME_SIZE = 128;
constexpr int VALUE_SIZE = 256;
}  // namespace

int CretrieveDescriptor::ChParams(int channel, char** names, char** values, int* types) {
  return ChParams(channel, names, NAME_SIZE, values, VALUE_SIZE, types);
}

int CretrieveDescriptor::ChParams(int channel, int index, char* name, char* value, int* type) {
  return ChParams(channel, index, name, NAME_SIZE, value, VALUE_SIZE, type);
}

// Copies all parameters of a channel. The three arrays must have as many entries as the parameter
// count reported by the information calls, because the loop runs over the set's count and cannot
// see their length.
int CretrieveDescriptor::ChParams(int channel, char** names, int nameSize, char** values,
                                  int valueSize, int* types) {
  // A stale code must not hide a channel that is cached: start clean.
  set_error(0, 0);
  int rc = setChInfos(channel);
  if (rc != 0) return rc;
  // An error left by the request is returned as it is. A cache that still holds another channel
  // gives -116, so its parameters are not passed off as those asked for.
  if (errorCode != 0 || !chInfo || currentChannel != channel || !chInfo->params)
    return errorCode != 0 ? errorCode : set_error(-116, 4020);
  if (!names || !values || !types || nameSize < 1 || valueSize < 1) return set_error(-11, 4020);
  int n = chInfo->params->GetParamCount();
  for (int i = 0; i < n; ++i) {
    // A null entry skips that parameter, and its type is not written either.
    if (!names[i] || !values[i]) continue;
    if (chInfo->params->GetParam(i, names[i], nameSize, values[i], valueSize, &types[i]))
      AvoidTrg8Bug(names[i], values[i]);
  }
  return 0;
}

// One parameter by position, counted from 0. With 5 parameters, 0 to 4 are valid; the index is
// tested before the buffers, so a wrong one gives -116 even with null buffers.
int CretrieveDescriptor::ChParams(int channel, int index, char* name, int nameSize, char* value,
                                  int valueSize, int* type) {
  // A stale code must not hide a channel that is cached: start clean.
  set_error(0, 0);
  int rc = setChInfos(channel);
  if (rc != 0) return rc;
  if (errorCode != 0 || !chInfo || currentChannel != channel || !chInfo->params)
    return errorCode != 0 ? errorCode : set_error(-116, 4020);
  if (index < 0 || index >= chInfo->params->GetParamCount()) return set_error(-116, 4021);
  if (!name || !value || !type || nameSize < 1 || valueSize < 1) return set_error(-11, 4021);
  if (chInfo->params->GetParam(index, name, nameSize, value, valueSize, type))
    AvoidTrg8Bug(name, value);
  return 0;
}

// Works on the set it is given and not on the cached channel, and leaves the set to the caller.
// Lengths are 32 bits wide here. A null set leaves the outputs as they are.
void CretrieveDescriptor::getChInfo_old_(CParamSet* set, unsigned* dataLength, unsigned* compLength,
                                         unsigned short* paramCount, short* dataType,
                                         char* imageType, unsigned short* resolution, int* frames,
                                         char* management, char* comment, int commentLen) {
  if (!set) return;
  unsigned v = 0;
  if (dataLength) *dataLength = set->GetParam("DataLength(byte)", &v) ? v : 0;
  v = 0;
  if (compLength) *compLength = set->GetParam("CompLength(byte)", &v) ? v : 0;
  if (paramCount) {
    // Saturated, never cut: a set with more parameters than 16 bits count must not report
    // a small count.
    const int n = set->GetParamCount();
    *paramCount = static_cast<unsigned short>(n > USHRT_MAX ? USHRT_MAX : n < 0 ? 0 : n);
  }
  char* text = nullptr;
  if (!set->GetParam("DataType", &text)) text = nullptr;
  if (dataType) *dataType = short(cnvDataType(text));
  delete[] text;
  text = nullptr;
  // Remembered beyond the copy, because the frame count below is reported only for a channel that
  // has an image type.
  bool hasImageType = set->GetParam("ImageType", &text);
  copyUnsized(imageType, hasImageType ? text : "");
  delete[] text;
  text = nullptr;
  if (!set->GetParam("ManagementVersion", &text)) text = nullptr;
  copyUnsized(management, text ? text : "");
  delete[] text;
  text = nullptr;
  if (resolution) {
    *resolution = 0;
    // The number is read from the leading digits of the text, so "16" gives 16 and a text without
    // digits gives 0.
    if (set->GetParam("Resolution(bit)", &text) && text)
      *resolution = static_cast<unsigned short>(strtol(text, nullptr, 10));
    delete[] text;
    text = nullptr;
  }
  if (comment && commentLen > 0) {
    if (set->GetParam("Comment", &text) && text)
      strncpy(comment, text, size_t(commentLen));
    else
      comment[0] = '\0';
    delete[] text;
    text = nullptr;
  }
  if (frames) {
    *frames = 0;
    if (set->existParam("SampledFrame")) {
      long length = 0;
      set->GetParam("DataLength(byte)", &length);
      unsigned fbs = 0;
      set->GetParam("FrameByteSize", &fbs);
      int64_t count = CarcChInfo::frameCount(set, length, fbs, int(subShot));
      // A count that is zero or negative leaves the 0 set above, and one beyond int is capped, not
      // cut.
      if (count > 0 && hasImageType) *frames = int(count > INT_MAX ? INT_MAX : count);
    }
  }
}

// Looks for the diagnostic in a comma-separated environment list. Entries are compared whole and
// with case, and blanks are not trimmed: "AB,CD" holds "CD", but not "C" or "cd".
bool CretrieveDescriptor::trigFixDiag() const {
  const char* list = CClientEnvironment::getEnv("DTSTriggerFixDiags");
  if (!list || !diagName) return false;
  size_t n = strlen(diagName);
  for (const char* p = list; *p;) {
    const char* end = strchr(p, ',');
    size_t len = end ? size_t(end - p) : strlen(p);
    // Equal lengths make the prefix comparison a full one. The test for a non-zero length keeps an
    // empty diagnostic name from matching an empty entry, as in "A,,B".
    if (len == n && n > 0 && strncmp(p, diagName, n) == 0) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

// Changes the caller's copy, never the cached set. The value becomes "8" for "DTStriggerChannel"
// equal to "6", in shots 84869 to 107685 inclusive, for listed diagnostics. One character replaces
// one, so the terminator stays in place. The environment is read last, after the cheaper tests.
void CretrieveDescriptor::AvoidTrg8Bug(const char* name, char* value) {
  if (shot < 84869 || shot > 107685 || !name || !value) return;
  if (strcmp(name, "DTStriggerChannel") != 0 || strcmp(value, "6") != 0) return;
  if (trigFixDiag()) value[0] = '8';
}

// Derives the length from the recorded count of the module type, times the bytes per sample or the
// frame size. With "CountOfSampledData" 1000 and a resolution of 14 bits, a sample takes 2 bytes
// and the length is 2000. Whatever cannot be derived falls back to "DataLength(byte)", or 0.
long CretrieveDescriptor::lastSubAllDataLength(CParamSet* set) {
  if (!set) return 0;
  long fallback = 0;
  if (!set->GetParam("DataLength(byte)", &fallback) || fallback < 0) fallback = 0;
  char* type = nullptr;
  if (!set->GetParam("ModuleType", &type) || !type) {
    delete[] type;
    return fallback;
  }
  std::string m(type);
  delete[] type;
  int r = 0;
  set->GetParam("Resolution(bit)", &r);
  // Bits are rounded up to a storage size: 8 or fewer take 1 byte, 12 take 2, 24 take 4, 33 or
  // more take 8. A missing resolution counts as 1 byte.
  int64_t bps = r > 32 ? 8 : r > 16 ? 4 : r > 8 ? 2 : 1;
  const char* count = nullptr;
  const char* factor = nullptr;  // null: bytes per sample
  const char* t = m.c_str();
  // Must come before the general "PXI" prefix, which would match this type too and count samples
  // instead of frames.
  if (strncasecmp(t, "PXI", 3) == 0 && strcasecmp(t + 3, "gigEVision") == 0) {
    count = "SampledFrame";
    factor = "FrameByteSize";
  } else if (strncasecmp(t, "PXI", 3) == 0 || strncasecmp(t, "WE", 2) == 0 ||
             strcasecmp(t, "APV85G32L") == 0) {
    count = "CountOfSampledData";
  } else if (strcasecmp(t, "EtherNeutron") == 0 || strcasecmp(t, "RTQNeutron") == 0) {
    count = "CountOfData";
  } else if (strcasecmp(t, "EtherTcpLLS") == 0) {
    count = "CountOfLatchedData";
  } else if (strcasecmp(t, "IKCU44") == 0 || strcasecmp(t, "KPHD20A") == 0) {
    count = "TotalSavedFrames";
    factor = "FrameByteSize";
  } else {
    return fallback;
  }
  // The second factor starts as the bytes per sample and is overwritten only for types that name a
  // factor parameter.
  long c = 0, f = bps;
  if (!set->GetParam(count, &c) || (factor && !set->GetParam(factor, &f))) return fallback;
  int64_t product;
  // Counts that overflow or turn negative are no length: the plain length stands.
  if (c < 0 || f < 0 || !mulOk(c, f, &product)) return fallback;
  return long(product);
}
