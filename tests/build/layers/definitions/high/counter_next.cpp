#include "low/counter.h"

namespace low {

int Doubled(int n) { return 2 * n; }
int Counter::Next() { return ++n_; }

}  // namespace low
