#include "kelvo/resources.h"

void AddKelvoGradientResources(HINSTANCE) {}
