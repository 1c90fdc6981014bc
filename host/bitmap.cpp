#include "host/bitmap.h"
