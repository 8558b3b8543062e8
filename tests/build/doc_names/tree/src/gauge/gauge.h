// A gauge. CommentOnlyName is named by this comment alone.
#pragma once

namespace gauge {

class Gauge {
 public:
  void Fill();
  static constexpr const char* kModeVariable = "FBGAUGE_MODE";
};

}  // namespace gauge
