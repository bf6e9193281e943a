#pragma once
#include "top.h"
