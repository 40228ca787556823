// Entry points of the IDL, PV-WAVE and Fortran bindings of voridevedoz. Internal: the
// environments find them by name; programs of this project include voridevedoz.h.
//
// Idl* and Pvw* take the argument count and an array of pointers to the caller's variables
// (the widths are told in bind_args.h); Idl* return a 32-bit result, Pvw* a 64-bit one (the
// same value with its sign). A wrong count gives -2 (-1 for the element converters); text
// results are null for a wrong count. Fortran entries (for*_) take the arguments of the C
// call they bind, values by value.
#ifndef VDZ_BIND_ENTRIES_H
#define VDZ_BIND_ENTRIES_H

#include "vdz_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* IDL and PV-WAVE. */
VDZ_EXPORT int IdlRetrieveOpen(int argc, void* argv[]);
// The int result is widened with its sign, so a wrong count reads as -2 in 64 bits too and not as
// 4294967294.
VDZ_EXPORT long PvwRetrieveOpen(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveOpenDirect(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveOpenDirect(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveClose(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveClose(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveRelease(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveRelease(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveChangeSite(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveChangeSite(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveChangeSite3(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveChangeSite3(int argc, void* argv[]);
VDZ_EXPORT int IdlChannelDecode(int argc, void* argv[]);
VDZ_EXPORT long PvwChannelDecode(int argc, void* argv[]);
VDZ_EXPORT int IdlChannelDecode2(int argc, void* argv[]);
VDZ_EXPORT long PvwChannelDecode2(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveShotInfo(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveShotInfo(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveRealShotNumber(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveRealShotNumber(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveChInfo(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveChInfo(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveChData(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveChData(int argc, void* argv[]);
VDZ_EXPORT int IdlIndexNoClosing(int argc, void* argv[]);
VDZ_EXPORT long PvwIndexNoClosing(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveGetDTSinfox(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveGetDTSinfox(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveGetDTSdatax2(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveGetDTSdatax2(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveGetDTStimeArray(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveGetDTStimeArray(int argc, void* argv[]);
VDZ_EXPORT int IdlIntegerFromByte(int argc, void* argv[]);
VDZ_EXPORT long PvwIntegerFromByte(int argc, void* argv[]);
// Ex entries exist for IDL alone: they widen length and count cells to 64 bits, which PV-WAVE
// cells already are. A length of 5000000000 written through a plain 32-bit cell would come back as
// 705032704.
VDZ_EXPORT int IdlRetrieveChInfoEx(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveChDataEx(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveGetDTSdatax2Ex(int argc, void* argv[]);
// The IDL names are singular and the PV-WAVE ones below plural. VDZ_BIND_PAIR puts one name after
// both prefixes, so it cannot define these together, and evening out the spelling would break
// callers that look them up by name.
VDZ_EXPORT int IdlRetrieveChParam(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveChParam_s(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveChParams(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveChParams_s(int argc, void* argv[]);
// This converter and the three after it have no IDL counterpart.
VDZ_EXPORT long PvwLong64From32(int argc, void* argv[]);
VDZ_EXPORT long PvwLongFromU32(int argc, void* argv[]);
VDZ_EXPORT long PvwLongFromU16(int argc, void* argv[]);
VDZ_EXPORT long PvwI32FromU16(int argc, void* argv[]);
// Text entries return the pointer itself in both environments, so there is no status code: a null
// result stands for a wrong count as well as for an exception inside the body.
VDZ_EXPORT const char* IdlRetrieveVersion(int argc, void* argv[]);
VDZ_EXPORT const char* PvwRetrieveVersion(int argc, void* argv[]);
VDZ_EXPORT const char* IdlRetrieveErrorMessage(int argc, void* argv[]);
VDZ_EXPORT const char* PvwRetrieveErrorMessage(int argc, void* argv[]);
VDZ_EXPORT const char* IdlRetrieveGetSite(int argc, void* argv[]);
VDZ_EXPORT const char* PvwRetrieveGetSite(int argc, void* argv[]);

/* Physical values and images. */
VDZ_EXPORT int IdlRetrieveChV(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveChV(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveChVolts(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveChVolts(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveChVoltsDbl(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveChVoltsDbl(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveChVsynthesizedNumber(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveChVsynthesizedNumber(int argc, void* argv[]);
VDZ_EXPORT int IdlRGBfromYUV422(int argc, void* argv[]);
VDZ_EXPORT long PvwRGBfromYUV422(int argc, void* argv[]);
VDZ_EXPORT int IdlRGBfromYUY2(int argc, void* argv[]);
VDZ_EXPORT long PvwRGBfromYUY2(int argc, void* argv[]);
// The plain and Ex entries must both stay exported. They expect different cell widths for the same
// count of arguments, and nothing at run time tells a caller that it picked the wrong one.
VDZ_EXPORT int IdlRetrieveChVEx(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveChVoltsEx(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveChVoltsDblEx(int argc, void* argv[]);
// capacity is a 64-bit value while count points to a 32-bit integer, so the Fortran caller has to
// declare them with different integer kinds.
VDZ_EXPORT int forretrievechvolts_(int handle, int ch, float* values, long capacity, int* count);
// Same arguments as the single-precision entry, but values must point to 8-byte reals. The linker
// compares names only, so a mismatched array type goes unnoticed when the program is built.
VDZ_EXPORT int forretrievechvoltsdbl_(int handle, int ch, double* values, long capacity,
                                      int* count);

/* Timing-module parameters and legacy timing calls. */
VDZ_EXPORT int IdlRetrieveGetDTSParametersCount(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveGetDTSParametersCount(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveGetDTSParameters(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveGetDTSParameters(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveGetDTSInfoFromParams(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveGetDTSInfoFromParams(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveGetDTSInfo(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveGetDTSInfo(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveGetDTSLastChannel(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveGetDTSLastChannel(int argc, void* argv[]);
// The number in each unused name is the argument's position, 4 to 12. These nine placeholders must
// stay, because removing one would shift every later argument of existing callers. The output
// texts come without a length, so the caller has to supply buffers as large as the bound call
// needs.
VDZ_EXPORT int forretrievegetdtsinfo_(const char* diag, unsigned shot, short subShot,
                                      unsigned* unused4, unsigned short* unused5,
                                      unsigned short* unused6, short* unused7, short* unused8,
                                      short* unused9, short* unused10, short* unused11,
                                      short* unused12, char* kind, char* host, char* module,
                                      short* trigCh, short* clkCh, int* clockValue, int* sampling,
                                      const char* server, short firstCh, short lastCh,
                                      char* clockSource);
/* The second argument is passed on as null. */
VDZ_EXPORT int forretrievegetdtsdata_(const char* server, const char* unused, float* times,
                                      const char* trigKind, const char* host, const char* module,
                                      short trigChannel, short clkChannel, int clockValue,
                                      int count, unsigned shot, unsigned short subShot,
                                      const char* clockSource, short quiet, float* cycleOut,
                                      float* delayOut);
// times, cycleOut and delayOut change to double together; the other arguments match the
// single-precision entry in type and order, including the second one, which is unused here as
// well.
VDZ_EXPORT int forretrievegetdtsdatadbl_(const char* server, const char* unused, double* times,
                                         const char* trigKind, const char* host, const char* module,
                                         short trigChannel, short clkChannel, int clockValue,
                                         int count, unsigned shot, unsigned short subShot,
                                         const char* clockSource, short quiet, double* cycleOut,
                                         double* delayOut);

/* LabVIEW: the parameters of one timing-module channel as parameter lines, each followed
 * by a line feed, then a terminating zero, into text (textSize bytes; null: no text);
 * *count (may be null) gets the number of parameters. 0; -12 when the lines do not fit
 * (count untouched); the timing call's codes. */
VDZ_EXPORT int LvGetDTSParameters(const char* server, const char* host, const char* module,
                                  unsigned shot, int subShot, int channel, char* text, int textSize,
                                  int* count);

/* Frames, channel timing and range numbers. */
VDZ_EXPORT int IdlRetrieveFrameInfo(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveFrameInfo(int argc, void* argv[]);
// Needs 64-bit variables for its lengths and counts, unlike the plain entry of the same name.
VDZ_EXPORT int IdlRetrieveFrameInfoEx(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveFrameData(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveFrameData(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveFrameDataEx(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveTimeData(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveTimeData(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveTimeDataEx(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveTimeInfo(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveTimeInfo(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveTimeInfoEx(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveRetrieveNo(int argc, void* argv[]);
VDZ_EXPORT long PvwRetrieveRetrieveNo(int argc, void* argv[]);
VDZ_EXPORT int IdlRetrieveRetrieveNoEx(int argc, void* argv[]);
VDZ_EXPORT int forretrieveframeinfo_(int handle, int ch, int frame, int* dataLength,
                                     char* imageType, unsigned* width, unsigned* height);
// Has the same argument list as forretrieveframeinfo_, so a caller can switch between them by name
// alone; both names are part of the exported interface.
VDZ_EXPORT int forretrieveframeinfo2_(int handle, int ch, int frame, int* dataLength,
                                      char* imageType, unsigned* width, unsigned* height);
// size is an unsigned 32-bit value but length points to a signed one, so a reported length cannot
// exceed 2147483647.
VDZ_EXPORT int forretrieveframedata_(int handle, int ch, int frame, char* buffer, unsigned size,
                                     int* length);

/* Channel timing texts and the channel pool. */
VDZ_EXPORT int IdlRetrieveChDTSparameters(int argc, void* argv[]);
// Shares its body with the plain entry and accepts 22 or 28 arguments. Cells 15 and 20, counted
// from 0, must be 64-bit integers because the C call writes to them directly; the plain entry
// takes a 32-bit cell 15 and returns cell 20 as decimal text. There is no PV-WAVE entry for this
// call.
VDZ_EXPORT int IdlRetrieveChDTSparametersEx(int argc, void* argv[]);
// Accepts exactly 22 arguments; the 29-argument form with the extra timing outputs is refused with
// -2 in plain IDL.
VDZ_EXPORT int IdlRetrieveGetDTSinfoFromRetrieve(int argc, void* argv[]);
// Takes 22 or 29 arguments. Cells 16 and 21 are handed to the call as 64-bit integers, where the
// plain entry writes cell 21 as text.
VDZ_EXPORT int IdlRetrieveGetDTSinfoFromRetrieveEx(int argc, void* argv[]);
// Takes 22 or 29 arguments. Integer outputs are 64-bit cells except cell 6, which stays 16-bit,
// and the sampled count in cell 21 is decimal text. Outputs that pass through work variables are
// stored only when the result is 0.
VDZ_EXPORT long PvwRetrieveGetDTSinfoFromRetrieve(int argc, void* argv[]);
// With two arguments the second is a channel text that gets decoded; with three they are handle,
// 16-bit count and an array of 16-bit channel numbers.
VDZ_EXPORT int IdlRetrieveCreateChannelPool(int argc, void* argv[]);
// In the two-argument form the second cell points to a text pointer, not to the characters.
VDZ_EXPORT long PvwRetrieveCreateChannelPool(int argc, void* argv[]);

/* Fortran. */
VDZ_EXPORT int forretrieveopen_(const char* diag, const char* server, unsigned shot, int sub);
// The Fortran names are lower case with a trailing underscore, the form in which common Fortran
// compilers emit external names. extern "C" keeps them unmangled, so each variant needs a name of
// its own, as here for the extra wait argument.
VDZ_EXPORT int forretrieveopenwait_(const char* diag, const char* server, unsigned shot, int sub,
                                    int wait);
// Takes host and path where forretrieveopen_ takes a server, and adds a port at the end.
VDZ_EXPORT int forretrieveopendirect_(const char* diag, const char* host, const char* path,
                                      unsigned shot, int sub, int port);
VDZ_EXPORT int forretrieveopendirectwait_(const char* diag, const char* host, const char* path,
                                          unsigned shot, int sub, int port, int wait);
// The handle is expected by value. Fortran passes by reference unless told otherwise, and the
// entry would then take part of an address for the handle.
VDZ_EXPORT int forretrieveclose_(int handle);
// The explicit void keeps this a full prototype when a C compiler reads the header, where empty
// parentheses traditionally leave the arguments unchecked.
VDZ_EXPORT const char* forretrieveversion_(void);
VDZ_EXPORT const char* forretrieveerrormessage_(int code);
VDZ_EXPORT int forretrievechangesite_(const char* site);
VDZ_EXPORT const char* forretrievegetsite_(void);
// The six date and time outputs are 16-bit integers while channels is 32-bit, so default Fortran
// integers do not fit the former. Only comment has a length argument; management and server rely
// on the caller's buffers being large enough.
VDZ_EXPORT int forretrieveshotinfo_(int handle, unsigned* channels, short* year, short* month,
                                    short* day, short* hour, short* minute, short* second,
                                    char* management, char* comment, int commentLen, char* server);
// Output widths are mixed: dataLength, compLength and frames are 32-bit, while paramCount,
// dataType and resolution are 16-bit. Swapping two neighbours would overwrite memory next to a
// smaller variable.
VDZ_EXPORT int forretrievechinfo_(int handle, int ch, int* dataLength, int* compLength,
                                  unsigned short* paramCount, short* dataType, char* imageType,
                                  unsigned short* resolution, int* frames, char* management,
                                  char* comment, int commentLen);
// Buffer size and returned length are 32-bit here, unlike the Ex entries for IDL with their 64-bit
// lengths.
VDZ_EXPORT int forretrievechdata_(int handle, int ch, char* buffer, unsigned size, int* length);
// name and value are output texts without a length argument, so their sizes are up to the caller.
VDZ_EXPORT int forretrievechparam_(int handle, int ch, int n, char* name, char* value, int* type);

#ifdef __cplusplus
}
#endif

#endif
