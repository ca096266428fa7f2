// The 8 x 16 code page 437 font: glyph c at byte 16 x c, one byte per pixel row, most significant
// bit leftmost. Converted by early_video/tools/make_font.py; source and licence in FONT.md.
#include "early_video/early_video.h"

const UINT8 Font8x16[256 * 16] = {
#include "early_video/font_8x16.inc"
};
