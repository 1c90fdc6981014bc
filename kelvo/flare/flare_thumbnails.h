#pragma once
// The flare dialog's element thumbnails: one element alone on black at the thumbnail's centre,
// or the inferno noise, drawn into a bitmap without any window.
#include "host/bitmap.h"
#include "tavrin/data/datanode.h"

enum class FlareThumbnail { Glow, Ring, AutoSecondaries, ManSecondaries, Rays, Star, Streak, Inferno };

// Evaluates tree (the flare's root) at time for a width x height thumbnail and draws into
// bitmap. 0 when the evaluation fails, else 1.
int RenderFlareThumbnail(FlareThumbnail which, Bitmap* bitmap, JDataNode* tree, Bitmap* source, TimeValue time,
                         int width, int height, float aspect, HWND window);
