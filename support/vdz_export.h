// Export control shared by every header of voridevedoz.
//
// Only voridevedoz exports its classes; libRTFerryClient compiles its own hidden copies of
// the same sources, and programs that include the installed headers see plain declarations.
#ifndef VDZ_EXPORT_H
#define VDZ_EXPORT_H

#if defined(VDZ_BUILDING_VORIDEVEDOZ)
#define VDZ_EXPORT __attribute__((visibility("default")))
#else
#define VDZ_EXPORT
#endif

#ifdef __cplusplus
#define VDZ_EXTERN_C extern "C"
#else
#define VDZ_EXTERN_C
#endif

#endif
