#pragma once
// Why a render failed, told to the host: renderers show no messages, so the reason goes out as the
// window's status text (message 1058) just before the render returns 0, for the host to show.
#include <string>

#include "host/window.h"

// Sends the reason as the status text and answers 0, the render's failure result.
int FailWithReason(HWND window, const std::string& reason);
// "out of memory for the <what> of a 16000 x 16000 frame"
std::string OutOfMemoryReason(const char* what, int width, int height);
