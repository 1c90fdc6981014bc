/*
 * The string step of attach has an empty body and adds nothing.
 */
#include "kelvo/resources.h"

void AddKelvoStrings(HINSTANCE) {}
