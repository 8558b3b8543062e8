#pragma once

#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace fbdraw {

// Whether the device node exists (stat), with stat's error when it does not.
base::Status StatDevice(const std::string& path);

// Opens a display device for reading and writing, closed on exec.
base::Result<base::UniqueFd> OpenDevice(const std::string& path);

}  // namespace fbdraw
