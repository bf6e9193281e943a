// The simulator stands on the floor only: a header of its neighbour on the
// same storey is refused.
#include "floor.h"
#include "low.h"
