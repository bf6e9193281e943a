// The lower room reaching into the higher one.
#pragma once
#include "upper.h"
