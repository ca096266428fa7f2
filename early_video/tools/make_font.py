#!/usr/bin/env python3
"""Converts an 8 x 16 PSF console font into the module's code page 437 glyph table.

Usage: make_font.py FONT.psf[.gz] OUTPUT.inc

Each of the 256 code page 437 characters is looked up through the font's Unicode table and its
16 rows are written as one line of the table (one byte per pixel row, most significant bit
leftmost). Character 0 is blank. Characters the font lacks are drawn below; any other missing
character is reported and left blank.
Python standard library only; see early_video/FONT.md for the source font and its licence.
"""
import gzip
import struct
import sys

# Code page 437 as drawn on screen: the control range shows symbols, 0x7F is the house.
CONTROL_SYMBOLS = [
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
]


# Characters the source font lacks, drawn here: rows from the top, '#' a lit pixel; rows not
# given are blank.
DRAWN = {
    0x2665: (3, ["........", ".##.##..", "#######.", "#######.", "#######.", ".#####..",
                 "..###...", "...#...."]),
    0x2663: (3, ["...##...", "..####..", "..####..", "##.##.##", "########", "##.##.##",
                 "...##...", "..####.."]),
    0x2660: (3, ["...#....", "..###...", ".#####..", "#######.", "#######.", ".##.##..",
                 "...#....", "..###..."]),
    0x25D8: (0, ["########"] * 5 + ["###..###", "##....##", "##....##", "###..###"]
             + ["########"] * 7),
    0x25CB: (5, ["..####..", ".##..##.", ".#....#.", ".#....#.", ".##..##.", "..####.."]),
    0x25D9: (0, ["########"] * 4 + ["##....##", "#..##..#", "#.####.#", "#.####.#",
                                      "#..##..#", "##....##"] + ["########"] * 6),
    0x2642: (2, ["...####.", ".....##.", "....#.#.", "..##..#.", ".#..#...", "#....#..",
                 "#....#..", "#....#..", ".#..#...", "..##...."]),
    0x2640: (2, ["..####..", ".#....#.", ".#....#.", ".#....#.", "..####..", "...##...",
                 ".######.", "...##...", "...##..."]),
    0x266A: (2, ["..#####.", "..#...#.", "..#####.", "..#.....", "..#.....", "..#.....",
                 ".##.....", "###.....", "##......"]),
    0x266B: (2, [".#######", ".#.....#", ".#######", ".#.....#", ".#.....#", ".#....##",
                 "##...###", "###..##.", "##......"]),
    0x25BA: (3, ["#.......", "##......", "###.....", "####....", "#####...", "######..",
                 "#####...", "####....", "###.....", "##......", "#......."]),
    0x25C4: (3, [".....#..", "....##..", "...###..", "..####..", ".#####..", "######..",
                 ".#####..", "..####..", "...###..", "....##..", ".....#.."]),
    0x25AC: (9, ["#######.", "#######.", "#######."]),
}


def drawn_glyph(point):
    if point in (0x2580, 0x2584):  # upper and lower half block
        rows = [0xFF] * 8 + [0x00] * 8
        return bytes(rows if point == 0x2580 else rows[::-1])
    if point in (0x258C, 0x2590):  # left and right half block
        return bytes([0xF0 if point == 0x258C else 0x0F] * 16)
    if point == 0x2593:  # dark shade
        return bytes([0xDD, 0x77] * 8)
    if point in DRAWN:
        top, pattern = DRAWN[point]
        rows = [0] * 16
        for i, text in enumerate(pattern):
            rows[top + i] = int(text.replace("#", "1").replace(".", "0"), 2)
        return bytes(rows)
    return None


def cp437_code_point(code):
    if code < 0x20:
        return CONTROL_SYMBOLS[code]
    if code == 0x7F:
        return 0x2302
    return ord(bytes([code]).decode("cp437"))


def read_psf1(data):
    magic, mode, height = struct.unpack_from("<HBB", data, 0)
    if magic != 0x0436:
        sys.exit("not a PSF1 font")
    if height != 16:
        sys.exit(f"glyphs are {height} rows high, 16 needed")
    count = 512 if mode & 1 else 256
    glyphs = [data[4 + i * 16 : 4 + (i + 1) * 16] for i in range(count)]
    if not mode & 2:
        sys.exit("the font has no Unicode table")
    table = {}
    pos = 4 + count * 16
    for index in range(count):
        in_sequence = False
        while True:
            (value,) = struct.unpack_from("<H", data, pos)
            pos += 2
            if value == 0xFFFF:
                break
            if value == 0xFFFE:
                in_sequence = True
            elif not in_sequence:
                table.setdefault(value, index)
    return glyphs, table


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    raw = open(sys.argv[1], "rb").read()
    if raw[:2] == b"\x1f\x8b":
        raw = gzip.decompress(raw)
    glyphs, table = read_psf1(raw)
    lines = []
    missing = []
    for code in range(256):
        point = cp437_code_point(code)
        if code == 0:
            rows = bytes(16)
        elif point in table:
            rows = glyphs[table[point]]
        elif drawn_glyph(point) is not None:
            rows = drawn_glyph(point)
        else:
            missing.append(f"0x{code:02X} (U+{point:04X})")
            rows = bytes(16)
        hex_rows = ", ".join(f"0x{b:02X}" for b in rows)
        lines.append(f"    {hex_rows}, // 0x{code:02X}\n")
    with open(sys.argv[2], "w") as out:
        out.write("// Generated by early_video/tools/make_font.py; see early_video/FONT.md.\n")
        out.write("// 256 glyphs of 8 x 16 pixels, code page 437, 16 bytes per glyph.\n")
        out.writelines(lines)
    if missing:
        print("left blank:", ", ".join(missing))


if __name__ == "__main__":
    main()
