#pragma once

namespace low {

// No constructor of its own: only its header tells where it belongs.
struct Gauge {
  int level = 0;
  void Fill();
};

}  // namespace low
