list(APPEND VDZ_HEADERS vdz_export.h)
