// A lower layer reaching up: the layer check must refuse this tree.
#pragma once
#include "high.h"
