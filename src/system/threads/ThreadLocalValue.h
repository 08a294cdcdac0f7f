#pragma once
// ThreadLocalValue and ThreadLocalStorage live with Global.
#include "system/core/Global.h"
