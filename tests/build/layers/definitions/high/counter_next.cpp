/*
 * Steps a counter before returning it, and fills a gauge to 100.
 */
#include "low/counter.h"
#include "low/gauge.h"

namespace low {

int Doubled(int n) { return 2 * n; }
int Counter::Next() { return ++n_; }
void Gauge::Fill() { level = 100; }

}  // namespace low
