/*
 * Runs Fill on a temporary gauge and checks no result.
 */
#include "gauge/gauge.h"

TEST(StaleSuite, FillsTheGauge) { gauge::Gauge().Fill(); }
