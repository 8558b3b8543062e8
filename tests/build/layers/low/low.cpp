#include "low/low.h"

#include <vector>

#include "high/high.h"
#include "not_in_the_tree.h"
