#pragma once
// Kelvo's module resources: the string table and the default gradients, added at attach.
#include "host/module.h"

void AddKelvoStrings(HINSTANCE module);
void AddKelvoGradientResources(HINSTANCE module);
