// Request layer: every request to the current data location, in a line-protocol form
// (comm) and a gRPC form (dataClient), chosen by the protocol of the location.
#include "CretrieveDescriptor.h"

#include <cstring>
#include <new>

#include "CFerrydComm.h"
#include "CParamSet.h"
#include "CSleep.h"
#include "CarcChInfo.h"
#include "CquorixDataClient.h"
#include "TextCopy.h"

namespace {

char* copyText(const std::string& text) { return vdz::copyText(text.data(), text.size()); }

char* copyText(const char* text) { return vdz::copyText(text); }

const char* orEmpty(const char* text) { return text ? text : ""; }


}  // namespace

unsigned CretrieveDescriptor::getAckParameterUInt(const char* key, const char* ack)
{
    return CFerrydComm::getAckParameterUInt(key, ack);
}

int CretrieveDescriptor::getAckParameterInt(const char* key, const char* ack)
{
    return int(CFerrydComm::getAckParameterInt64(key, ack));
}

long CretrieveDescriptor::getAckParameterInt64(const char* key, const char* ack)
{
    return CFerrydComm::getAckParameterInt64(key, ack);
}

char* CretrieveDescriptor::getAckParameterString(const char* key, const char* ack)
{
    return CFerrydComm::getAckParameterString(key, ack);
}

bool CretrieveDescriptor::failedReceive(const V1Steps& steps)
{
    if (comm->errorCode == CFerrydComm::ERR_TIMEOUT)
        set_error(-121, steps.timeout);
    else
        set_error(-110, steps.receive);
    comm->closeClient();
    return false;
}

bool CretrieveDescriptor::requestAddressable(int noConnectionStep)
{
    bool connected = usesV1() ? comm != nullptr : dataClient != nullptr;
    // Without a current location there is no path or shot to address.
    if (!connected || !locations.hasCurrent()) {
        set_error(-111, noConnectionStep);
        return false;
    }
    return true;
}

CParamSet* CretrieveDescriptor::requestParamsV1(const char* path, unsigned realShot,
                                                unsigned realSub, int kind, int ch,
                                                const char* signal, int* chOut,
                                                const V1Steps& steps)
{
    if (!comm) {
        set_error(-111, steps.noConnection);
        return nullptr;
    }
    path = orEmpty(path);
    bool sent = kind == SHOT_PARAMS ? comm->sendGS_SHOT_PRM(path, diagName, realShot, realSub)
              : kind == CH_PARAMS   ? comm->sendGS_CH_PRM(path, diagName, realShot, realSub, ch)
                                    : comm->sendGS_SN_PRM(path, diagName, realShot, realSub,
                                                          orEmpty(signal));
    if (!sent) {
        set_error(-109, steps.send);
        comm->closeClient();
        return nullptr;
    }
    char* status = nullptr;
    char* body = nullptr;
    char* data = nullptr;
    unsigned bodyLength = 0;
    long dataLength = 0;
    if (!comm->recvParamsAndData(&status, &body, &bodyLength, &data, &dataLength, 0)) {
        failedReceive(steps);
        return nullptr;
    }
    CParamSet* set = nullptr;
    if (strcmp(status, "OK") == 0) {
        set = new (std::nothrow) CParamSet;
        if (!set) {
            set_error(-10, steps.ok);
        } else {
            set_error(0, steps.ok);
            set->PutString(orEmpty(data));
            if (chOut)
                *chOut = getAckParameterInt("ChannelNumber", body);
        }
    } else {
        set_error_ng_message(body, steps.refusal);
    }
    delete[] status;
    delete[] body;
    delete[] data;
    return set;
}

CParamSet* CretrieveDescriptor::paramsRequest(int kind, int ch, const char* signal, int* chOut,
                                              const V1Steps& v1, int v2NoClient, int v2Result)
{
    for (;;) {
        CParamSet* set = nullptr;
        if (!requestAddressable(usesV1() ? v1.noConnection : v2NoClient))
            return nullptr;
        if (usesV1()) {
            set = requestParamsV1(locations.getPathName(), locations.getRealShot(),
                                  locations.getRealSub(), kind, ch, signal, chOut, v1);
        } else {
            std::string text;
            int count = 0, length = 0, channel = 0;
            const char* path = orEmpty(locations.getPathName());
            unsigned rs = locations.getRealShot(), rsub = locations.getRealSub();
            int rc = kind == SHOT_PARAMS
                         ? dataClient->getShotParams(diagName, rs, rsub, path, &text, &count)
                     : kind == CH_PARAMS
                         ? dataClient->getChParams(diagName, rs, rsub, ch, path, &text, &count,
                                                   &length)
                         : dataClient->getSignalParams(diagName, rs, rsub, orEmpty(signal), path,
                                                       &channel, &text, &count, &length);
            set_error(rc, v2Result);
            if (rc == 0) {
                set = new (std::nothrow) CParamSet;
                if (!set) {
                    set_error(-10, v2Result);
                } else {
                    set->PutString(text.c_str());
                    if (chOut)
                        *chOut = channel;
                }
            }
        }
        if (set)
            return set;
        if (retryCount > 0 && isErrorCode_NotFound()) {
            --retryCount;
            CSleep::sleep_ms(unsigned(retryIntervalMs));
            continue;
        }
        return nullptr;
    }
}

CParamSet* CretrieveDescriptor::getShotParams()
{
    static const V1Steps steps = {3001, 3001, 3002, 3002, 3003, 3004};
    return paramsRequest(SHOT_PARAMS, 0, nullptr, nullptr, steps, 3003, 3003);
}

CParamSet* CretrieveDescriptor::getChParams(int ch)
{
    static const V1Steps steps = {4001, 4002, 4003, 4003, 4000, 4004};
    return paramsRequest(CH_PARAMS, ch, nullptr, nullptr, steps, 4001, 4003);
}

CParamSet* CretrieveDescriptor::getChParams(const char* signal, int* ch)
{
    static const V1Steps steps = {4011, 4012, 4013, 4013, 4010, 6004};
    int channel = 0;
    CParamSet* set = paramsRequest(SIGNAL_PARAMS, 0, signal, &channel, steps, 4001, 4010);
    if (set && ch)
        *ch = channel;
    return set;
}

int CretrieveDescriptor::dataRequest(bool segment, int ch, int seg, long* dataLength,
                                     long* compLength, char** method, char** data,
                                     long* dataBytes)
{
    static const V1Steps chSteps = {5001, 5002, 5003, 5003, 5003, 5004};
    static const V1Steps segSteps = {5011, 5012, 5013, 5013, 5010, 5014};
    const V1Steps& v1 = segment ? segSteps : chSteps;
    int v2NoClient = segment ? 5011 : 5001;
    int v2Result = segment ? 5012 : 5003;
    for (;;) {
        if (!requestAddressable(usesV1() ? v1.noConnection : v2NoClient))
            return errorCode;
        const char* path = orEmpty(locations.getPathName());
        unsigned rs = locations.getRealShot(), rsub = locations.getRealSub();
        long raw = 0, comp = 0, bytes = 0;
        char* m = nullptr;
        char* d = nullptr;
        if (usesV1()) {
            bool sent = segment ? comm->sendGS_SEGMENT_DAT(path, diagName, rs, rsub, ch, seg)
                                : comm->sendGS_CH_DAT(path, diagName, rs, rsub, ch);
            if (!sent) {
                comm->closeClient();
                return set_error(-109, v1.send);
            }
            char* status = nullptr;
            char* body = nullptr;
            unsigned bodyLength = 0;
            if (!comm->recvParamsAndData(&status, &body, &bodyLength, &d, &bytes,
                                         segment ? 0 : 120)) {
                failedReceive(v1);
                return errorCode;
            }
            if (strcmp(status, "OK") == 0) {
                set_error(0, v1.ok);
                raw = getAckParameterInt64("DataLength", body);
                comp = getAckParameterInt64("CompLength", body);
                m = getAckParameterString("CompressionMethod", body);
                if (!m)
                    m = copyText("");
            } else {
                set_error_ng_message(body, v1.refusal);
                delete[] d;
                d = nullptr;
            }
            delete[] status;
            delete[] body;
        } else {
            std::string methodText;
            int rc = segment ? dataClient->getSegData(diagName, rs, rsub, ch, seg, path, &raw,
                                                      &comp, &methodText, &d)
                             : dataClient->getChData(diagName, rs, rsub, ch, path, &raw, &comp,
                                                     &methodText, &d);
            set_error(rc, v2Result);
            if (rc == 0) {
                m = copyText(methodText);
                bytes = comp;
            } else {
                delete[] d;
                d = nullptr;
            }
        }
        if (errorCode == 0) {
            if (dataLength)
                *dataLength = raw;
            if (compLength)
                *compLength = comp;
            if (method)
                *method = m;
            else
                delete[] m;
            if (data)
                *data = d;
            else
                delete[] d;
            if (dataBytes)
                *dataBytes = bytes;
            return 0;
        }
        delete[] m;
        if (retryCount > 0 && isErrorCode_NotFound()) {
            --retryCount;
            CSleep::sleep_ms(unsigned(retryIntervalMs));
            continue;
        }
        return errorCode;
    }
}

int CretrieveDescriptor::getChData(int ch, long* dataLength, long* compLength, char** method,
                                   char** data, long* dataBytes)
{
    return dataRequest(false, ch, 0, dataLength, compLength, method, data, dataBytes);
}

int CretrieveDescriptor::getSegData(int ch, int seg, long* dataLength, long* compLength,
                                    char** method, char** data, long* dataBytes)
{
    return dataRequest(true, ch, seg, dataLength, compLength, method, data, dataBytes);
}

void CretrieveDescriptor::storeFrameCache(int ch, int frame, long dataLength, long compLength,
                                          const char* method, const char* imageType, int width,
                                          int height)
{
    delete[] frameMethod;
    delete[] frameImageType;
    frameMethod = copyText(method);
    frameImageType = copyText(imageType);
    frameDataLength = dataLength;
    frameCompLength = compLength;
    frameX = width;
    frameY = height;
    frameKey[0] = ch;
    frameKey[1] = frame;
}

int CretrieveDescriptor::mapFrame(int ch, int frame, int* frameInSub)
{
    *frameInSub = frame;
    if (static_cast<unsigned short>(subShot) == static_cast<unsigned short>(lastSubShot) ||
        frame <= 0)
        return 0;
    // The frames per sub-shot of this channel; another channel's or an unknown count
    // cannot number the frames.
    if (!(chInfo && currentChannel == ch))
        setChInfos(ch);
    int64_t c = chInfo && currentChannel == ch ? chInfo->subShotLength : 0;
    if (c <= 0)
        return 0;
    int64_t rest = frame % c;
    unsigned sub = unsigned((frame - 1) / c + 1);
    if (resetWithSubShot(sub, true) != 0)
        return -105;
    *frameInSub = int(rest == 0 ? c : rest);
    return 0;
}

int CretrieveDescriptor::frameRequest(bool withData, bool toCache, int ch, int frameInSub,
                                      int requestedFrame, char** data, long* dataBytes,
                                      long* dataLength, long* compLength, char** imageType,
                                      int* width, int* height, char** method)
{
    static const V1Steps attrSteps = {11021, 11022, 11023, 11023, 10014, 11024};
    static const V1Steps dataSteps = {10021, 11031, 11032, 11033, 10024, 11034};
    const V1Steps& v1 = withData ? dataSteps : attrSteps;
    int v2NoClient = withData ? 10031 : 11021;
    int v2Result = withData ? 11034 : 11024;
    if (!requestAddressable(usesV1() ? v1.noConnection : v2NoClient))
        return errorCode;
    const char* path = orEmpty(locations.getPathName());
    unsigned rs = locations.getRealShot(), rsub = locations.getRealSub();
    long raw = 0, comp = 0, bytes = 0;
    int w = 0, h = 0;
    std::string m, type;
    char* d = nullptr;
    if (usesV1()) {
        bool sent = withData
                        ? comm->sendGS_FRAME_DAT(path, diagName, rs, rsub, ch, frameInSub)
                        : comm->sendGET_FRAME_DAT(path, diagName, rs, rsub, ch, frameInSub);
        if (!sent) {
            comm->closeClient();
            return set_error(-109, v1.send);
        }
        char* status = nullptr;
        char* body = nullptr;
        bool ok;
        if (withData) {
            unsigned bodyLength = 0;
            ok = comm->recvParamsAndData(&status, &body, &bodyLength, &d, &bytes, 0);
        } else {
            long bodyLength = 0;
            ok = comm->recvAck(&status, &body, &bodyLength, 0);
        }
        if (!ok) {
            failedReceive(v1);
            return errorCode;
        }
        if (strcmp(status, "OK") == 0) {
            set_error(0, v1.ok);
            raw = getAckParameterInt64("DataLength", body);
            comp = getAckParameterInt64("CompLength", body);
            char* t = getAckParameterString("ImageType", body);
            char* cm = getAckParameterString("CompressionMethod", body);
            type = orEmpty(t);
            m = orEmpty(cm);
            delete[] t;
            delete[] cm;
            w = getAckParameterInt("Frame_X", body);
            h = getAckParameterInt("Frame_Y", body);
        } else {
            set_error_ng_message(body, v1.refusal);
            delete[] d;
            d = nullptr;
        }
        delete[] status;
        delete[] body;
    } else {
        int rc = withData ? dataClient->getFrameData(diagName, rs, rsub, ch, frameInSub, path,
                                                     &raw, &comp, &m, &type, &w, &h, &d)
                          : dataClient->getFrameAttr(diagName, rs, rsub, ch, frameInSub, path,
                                                     &raw, &comp, &m, &type, &w, &h);
        set_error(rc, v2Result);
        if (rc != 0) {
            delete[] d;
            d = nullptr;
        }
        bytes = comp;
    }
    if (errorCode != 0)
        return errorCode;
    if (toCache) {
        storeFrameCache(ch, requestedFrame, raw, comp, m.c_str(), type.c_str(), w, h);
    } else {
        if (dataLength)
            *dataLength = raw;
        if (compLength)
            *compLength = comp;
        if (imageType)
            *imageType = copyText(type);
        if (method)
            *method = copyText(m);
        if (width)
            *width = w;
        if (height)
            *height = h;
    }
    if (withData) {
        if (data)
            *data = d;
        else
            delete[] d;
        if (dataBytes)
            *dataBytes = bytes;
    }
    return 0;
}

int CretrieveDescriptor::getFrameAttr(int ch, int frame)
{
    int inSub = frame;
    if (mapFrame(ch, frame, &inSub) != 0)
        return set_error(-105, 11021);
    return frameRequest(false, true, ch, inSub, frame, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr);
}

int CretrieveDescriptor::getFrameData(int ch, int frame, char** data, long* dataBytes)
{
    int inSub = frame;
    if (mapFrame(ch, frame, &inSub) != 0)
        return set_error(-105, 10021);
    return frameRequest(true, true, ch, inSub, frame, data, dataBytes, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr);
}

int CretrieveDescriptor::getFrameDataAtPool(int ch, int frame, int framesPerSub, char** data,
                                            long* dataBytes, long* dataLength,
                                            long* compLength, char** imageType, int* width,
                                            int* height, char** method, int* chOut,
                                            int* frameOut, unsigned* subOut)
{
    int c = framesPerSub;
    bool oneSub = static_cast<unsigned short>(subShot) == static_cast<unsigned short>(lastSubShot);
    int inSub = frame;
    unsigned sub = 0;
    if (!((oneSub && c >= frame) || frame < 1 || c < 1)) {
        sub = unsigned((frame - 1) / c + 1);
        if (resetWithSubShot(sub, true) != 0)
            return set_error(-105, 10021);
        inSub = frame % c == 0 ? c : frame % c;
    }
    int rc = frameRequest(true, false, ch, inSub, frame, data, dataBytes, dataLength,
                          compLength, imageType, width, height, method);
    if (rc == 0) {
        if (chOut)
            *chOut = ch;
        if (frameOut)
            *frameOut = frame;
        if (subOut)
            *subOut = sub;
    }
    return rc;
}

int CretrieveDescriptor::configToServer(int n)
{
    if (!usesV1())
        return 0;
    if (comm) {
        // A failed exchange leaves the socket closed, so that no later request reads the
        // reply that may still arrive.
        if (!comm->sendCONFIG(n)) {
            comm->closeClient();
        } else {
            char* status = nullptr;
            char* body = nullptr;
            long length = 0;
            if (!comm->recvAck(&status, &body, &length, 0))
                comm->closeClient();
            delete[] status;
            delete[] body;
        }
    }
    set_error(0, 13000);
    return 0;
}

int CretrieveDescriptor::getFileInfo(long* length, char** commonPath)
{
    if (!usesV1())
        return set_error(-514, 3041);
    if (!comm || !locations.hasCurrent())
        return set_error(-111, 3041);
    if (!comm->sendGET_FILE(orEmpty(locations.getPathName()), diagName, locations.getRealShot(),
                            locations.getRealSub())) {
        comm->closeClient();
        return set_error(-109, 3042);
    }
    char* status = nullptr;
    char* body = nullptr;
    long bodyLength = 0;
    if (!comm->recvAck(&status, &body, &bodyLength, 0)) {
        static const V1Steps steps = {3041, 3042, 3043, 3043, 3040, 3044};
        failedReceive(steps);
        return errorCode;
    }
    if (strcmp(status, "OK") == 0) {
        set_error(0, 3040);
        if (length)
            *length = getAckParameterInt64("Length", body);
        if (commonPath) {
            char* p = getAckParameterString("CommonPath", body);
            *commonPath = p ? p : copyText("");
        }
    } else {
        set_error_ng_message(body, 3044);
    }
    delete[] status;
    delete[] body;
    return errorCode;
}

int CretrieveDescriptor::FileRead(char* buffer, int size, int* received, long* totalLength)
{
    static const V1Steps sfSteps = {3051, 3052, 3053, 3053, 3050, 3053};
    static const V1Steps dataSteps = {3051, 3052, 3054, 3054, 3050, 3054};
    if (!usesV1())
        return set_error(-514, 3051);
    if (!comm)
        return set_error(-111, 3051);
    set_error(0, 3050);
    if (totalLength) {
        if (!comm->sendSEND_FILE()) {
            comm->closeClient();
            return set_error(-109, 3052);
        }
        char* status = nullptr;
        long bodyLength = 0;
        if (!comm->recvAckToSendFile(&status, &bodyLength)) {
            failedReceive(sfSteps);
            return errorCode;
        }
        delete[] status;
        *totalLength = bodyLength;
    }
    int got = 0;
    if (!comm->recvDataToSendFile(buffer, size, &got)) {
        failedReceive(dataSteps);
        if (received)
            *received = 0;
        return errorCode;
    }
    if (received)
        *received = got;
    return errorCode;
}
