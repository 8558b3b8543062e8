#pragma once

#include "stray.h"
