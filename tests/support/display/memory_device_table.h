#pragma once

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/result.h"
#include "fbdraw/display/device_file.h"

namespace fbdraw {

// Device nodes backed by in-memory records of one kind (an fbdev or a DRM device), as the
// in-memory device ops keep them: a record has `openError`, `lockedByAnother` and `opens`.
template <typename Record>
class MemoryDeviceTable {
 public:
  // Places a device at path. The returned record is shared with everything opened from it,
  // so it can be inspected and changed while the device is in use.
  std::shared_ptr<Record> Add(const std::string& path, Record device) {
    auto record = std::make_shared<Record>(std::move(device));
    records_[path] = record;
    return record;
  }
  // Takes the node away, as when the device is unregistered; what is open of it stays.
  void Remove(const std::string& path) { records_.erase(path); }

  base::Status Stat(const std::string& path) const {
    if (!records_.contains(path)) return base::Error::FromErrno(ENOENT);
    return base::Ok();
  }
  // The record an open of path reaches, counted; fails as the node would: ENOENT, the
  // record's openError, or held by another instance.
  base::Result<std::shared_ptr<Record>> Open(const std::string& path) {
    auto it = records_.find(path);
    if (it == records_.end()) return base::Error::FromErrno(ENOENT);
    if (it->second->openError != 0) return base::Error::FromErrno(it->second->openError);
    if (it->second->lockedByAnother) return HeldByAnother();
    ++it->second->opens;
    return it->second;
  }

 private:
  std::map<std::string, std::shared_ptr<Record>> records_;
};

}  // namespace fbdraw
