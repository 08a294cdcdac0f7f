#pragma once
// The second model's parameter and signal address tables (rt/AdressTables.h): row i of the
// parameter tables describes parameter entry i, row i of the signal tables signal i.
#include "rt/AdressTables.h"
