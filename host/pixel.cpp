#include "host/pixel.h"
