/*
 * Starts a counter at twice the given value: 3 stores 6.
 */
#include "low/counter.h"

namespace low {

Counter::Counter(int start) : n_(Doubled(start)) {}

}  // namespace low
