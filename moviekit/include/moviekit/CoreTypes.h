// The base library's value types that the movie model holds.
#pragma once

#include "corekit/Color.h"
#include "corekit/Image.h"
#include "corekit/Matrix2D.h"
#include "corekit/Geometry.h"
