/*
 * Declares a counter that steps by one from a doubled start.
 */
#pragma once

namespace low {

int Doubled(int n);

class Counter {
 public:
  explicit Counter(int start);
  int Next();

 private:
  int n_;
};

}  // namespace low
