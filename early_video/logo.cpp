// The splash logo: a whole 160 x 48, 24-bit, bottom-up BMP file, made by
// early_video/tools/make_logo.py.
#include "early_video/early_video.h"

const UINT8 LogoBitmap[23094] = {
#include "early_video/logo.inc"
};
