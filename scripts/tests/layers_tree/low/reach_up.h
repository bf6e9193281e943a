// A lower component reaching up: an upward include, and with top's include
// of low.h a circle between the two.
#pragma once
#include "top.h"
