#pragma once

#include <sys/statvfs.h>
#include <sys/types.h>

#include <ctime>

// The times and sizes the programs handle outgrow 32 bits: clocks after 2038-01-19,
// filesystems over 2 TiB in 512-byte units, mapping offsets over 2 GiB. 32-bit targets
// get 64-bit types from _TIME_BITS=64 and _FILE_OFFSET_BITS=64 (CMakeLists.txt).
static_assert(sizeof(std::time_t) == 8, "time_t must be 64-bit: build with -D_TIME_BITS=64");
static_assert(sizeof(off_t) == 8, "off_t must be 64-bit: build with -D_FILE_OFFSET_BITS=64");
static_assert(sizeof(fsblkcnt_t) == 8,
              "fsblkcnt_t must be 64-bit: build with -D_FILE_OFFSET_BITS=64");
