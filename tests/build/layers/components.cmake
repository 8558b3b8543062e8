# Two components: high builds on low. low.cpp reaches up into high, and low.h includes a
# file that no component lists.
set(FBDASH_COMPONENTS "low;high")
set(FBDASH_FILES_low "${FIXTURE}/low/low.cpp;${FIXTURE}/low/low.h")
set(FBDASH_DIRS_low "")
set(FBDASH_ALLOWED_low "low")
set(FBDASH_FILES_high "${FIXTURE}/high/high.h")
set(FBDASH_DIRS_high "")
set(FBDASH_ALLOWED_high "high;low")
set(FBDASH_ROOTS "${FIXTURE}")
set(FBDASH_TOP "${FIXTURE}")
