/* Camera image helpers of libRTFerryClient: YUV 4:2:2 frames of the real-time camera
 * channels to RGB, and the column-major, one-plane-per-colour layout of MATLAB arrays.
 * The helpers allocate nothing, keep no state and may be called from any thread. */
#ifndef RTFERRYIMAGE_H
#define RTFERRYIMAGE_H

#if defined(VDZ_BUILDING_RTFERRYCLIENT)
#define RTI_EXPORT __attribute__((visibility("default")))
#else
#define RTI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Converts width x height pixels of `yuv` (width*height*2 bytes; mode 1: Y0 U Y1 V, any other
 * mode: U Y0 V Y1) to interleaved R G B in `rgb` (width*height*3 bytes). Nothing when the
 * product is below 1; with an odd pixel count the last, incomplete group is left out (its
 * three output bytes are not written). Returns 0. */
RTI_EXPORT int qxConvertYUVtoRGB(char* yuv, char* rgb, short width, short height, int mode);

/* The same conversion into the MATLAB layout: three planes of width*height bytes (R, G, B);
 * the pixel of row r, column c at c*height + r of each plane. Nothing when width*height*2 is
 * not positive. */
RTI_EXPORT void QRTyuv2rgb4matlab(unsigned char* rgb, const unsigned char* yuv, unsigned width,
                                  unsigned height, int mode);

/* Rearranges a width x height image of 4-byte pixels (row order) into the MATLAB layout:
 * plane 0 takes byte 1 of each pixel, plane 1 byte 2, plane 2 byte 3. Nothing when width or
 * height is not positive. */
RTI_EXPORT void QRTbgrx2rgb4matlab(unsigned char* rgb, const unsigned char* pixels, int width,
                                   int height);

/* Copies min(length, size - position + 1) bytes of `src` to dst + position - 1 (position is
 * 1-based, `size` the byte count of `dst`) and returns that address. NULL, and nothing copied,
 * when position is outside 1..size or a pointer is NULL. */
RTI_EXPORT void* QRTmemcpy(void* dst, long position, long size, const void* src, long length);

#ifdef __cplusplus
}
#endif

#endif
