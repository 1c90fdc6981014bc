#pragma once
// Symbols of libTavrinUI, the user-interface module of the library (loaded by the editor only).
#define TAVRIN_UI_API __attribute__((visibility("default")))
