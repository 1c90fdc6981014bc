#pragma once
// Symbols of the host boundary that the plug-in modules link against.
#define HOST_API __attribute__((visibility("default")))
// Per-module state in headers: each shared object keeps its own copy.
#define MODULE_LOCAL __attribute__((visibility("hidden")))
