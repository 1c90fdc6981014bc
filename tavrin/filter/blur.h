#pragma once
// Box blur of a float map with values 0..1.
#include "tavrin/export.h"

// Rows of src into dst when radiusX > 0, then dst's columns in place when radiusY > 0; a radius
// may be fractional. 0 when memory is short or a needed map is missing, else 1.
TAVRIN_API int JBlur(float* dst, float* src, unsigned int width, unsigned int height, float radiusX, float radiusY);
