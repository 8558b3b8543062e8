#include "font/font_weight.h"

#include <array>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace font {
namespace {

// Numbered from 0 in this order; "regular" and "bold", the weights drawn most, are found
// first. Constant, so that weights made while other files' statics are initialised find
// them too.
constexpr std::array<std::string_view, 10> kListed = {
    "",           "regular", "bold",     "thin",      "light",
    "extralight", "medium",  "semibold", "extrabold", "black"};

const std::string& ListedName(std::uint16_t id) {
  static const std::array<std::string, kListed.size()> names = [] {
    std::array<std::string, kListed.size()> n;
    for (std::size_t i = 0; i < kListed.size(); ++i) n[i] = kListed[i];
    return n;
  }();
  return names[id];
}

constexpr std::uint16_t kUnlisted = 0xFFFF;

// The names added while the process runs. Their strings never move or go away, so a name
// handed out stays good without the lock.
struct AddedNames {
  std::shared_mutex mu;
  std::vector<std::unique_ptr<const std::string>> names;    // id - kListed.size()
  std::unordered_map<std::string_view, std::uint16_t> ids;  // views of names
  std::size_t bytes = 0;
};

AddedNames& Added() {
  static AddedNames added;
  return added;
}

const std::string& UnlistedName() {
  static const std::string name(FontWeight::kUnlistedName);
  return name;
}

static_assert(kListed.size() + FontWeight::kMaxAddedNames < kUnlisted);

}  // namespace

FontWeight::FontWeight(std::string_view name) {
  for (std::size_t i = 0; i < kListed.size(); ++i) {
    if (kListed[i] == name) {
      id_ = static_cast<std::uint16_t>(i);
      return;
    }
  }
  AddedNames& added = Added();
  {
    std::shared_lock read(added.mu);
    if (auto it = added.ids.find(name); it != added.ids.end()) {
      id_ = it->second;
      return;
    }
  }
  std::unique_lock write(added.mu);
  if (auto it = added.ids.find(name); it != added.ids.end()) {
    id_ = it->second;
    return;
  }
  if (added.names.size() >= kMaxAddedNames || added.bytes + name.size() > kMaxAddedBytes) {
    id_ = kUnlisted;
    return;
  }
  id_ = static_cast<std::uint16_t>(kListed.size() + added.names.size());
  const std::string& kept = *added.names.emplace_back(std::make_unique<const std::string>(name));
  added.ids.emplace(kept, id_);
  added.bytes += name.size();
}

const std::string& FontWeight::Name() const {
  if (id_ < kListed.size()) return ListedName(id_);
  if (id_ == kUnlisted) return UnlistedName();
  AddedNames& added = Added();
  std::shared_lock read(added.mu);
  return *added.names[id_ - kListed.size()];
}

}  // namespace font
