#!/usr/bin/python3
"""Two fonts that let Wine's GDI draw the program's symbols and emoji.

    wine_fonts.py MONO_TTF SYMBOLA_TTF OUT_DIR

Wine draws text in two ways, and neither finds a glyph beyond U+FFFF in a
linked font:
- ExtTextOut and DrawText (buttons, labels, the check's rows) look up each
  UTF-16 unit on its own, so an emoji arrives as two surrogate halves.
  orrinvale-halves.ttf ("Orrinvale Surrogates") maps the high half D83D to
  an empty glyph of no width, and each low half DC00+k to Symbola's glyph for
  U+1F400+k: linked after the other faces, it completes the pair. Every emoji
  the program shows lies in U+1F400..U+1F7FF, whose high half is D83D.
- Uniscribe (edit controls: the log) looks characters beyond U+FFFF up in the
  selected font only. orrinvale-mono.ttf ("Orrinvale Mono") is MONO_TTF with
  Symbola's symbols and emoji added, for Consolas to be replaced by.
Needs python3-fonttools (Debian's python3, hence the path above).
"""
import copy
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import ttProgram
from fontTools.ttLib.tables._c_m_a_p import cmap_format_4, cmap_format_12
from fontTools.ttLib.tables._g_l_y_f import Glyph

HIGH_HALF = 0xD83D
ASTRAL_BLOCK = range(0x1F400, 0x1F800)  # the code points behind HIGH_HALF
SYMBOL_BLOCKS = (range(0x2000, 0x2C00), range(0x1F000, 0x1FB00))


def copy_glyph(src, dst, name, taken):
    """Copies glyph `name` (and its components) from src into dst, unhinted."""
    if name in taken:
        return taken[name]
    new = "orv." + name
    taken[name] = new
    glyph = copy.deepcopy(src["glyf"][name])
    glyph.expand(src["glyf"])
    if glyph.isComposite():
        for component in glyph.components:
            component.glyphName = copy_glyph(src, dst, component.glyphName, taken)
    elif glyph.numberOfContours > 0:
        glyph.program = ttProgram.Program()
        glyph.program.fromBytecode(b"")
    dst["glyf"].glyphs[new] = glyph
    dst["glyf"].glyphOrder.append(new)
    dst["hmtx"].metrics[new] = src["hmtx"].metrics[name]
    return new


def rename(font, old, new):
    for record in font["name"].names:
        if record.nameID in (1, 3, 4, 6, 16):
            text = record.toUnicode()
            record.string = text.replace(old, new).replace(old.replace(" ", ""), new.replace(" ", ""))


def save_keeping_box(font, path):
    """Saves with maxp recounted but the head's box as it was, so the face
    keeps the line height it had."""
    box = [getattr(font["head"], k) for k in ("xMin", "yMin", "xMax", "yMax")]
    font.save(path)
    again = TTFont(path, recalcBBoxes=False, recalcTimestamp=False)
    for k, v in zip(("xMin", "yMin", "xMax", "yMax"), box):
        setattr(again["head"], k, v)
    again.save(path)


def mono_with_symbols(mono_path, symbola_path, out):
    base = TTFont(mono_path, recalcTimestamp=False)
    symbola = TTFont(symbola_path, recalcTimestamp=False)
    assert base["head"].unitsPerEm == symbola["head"].unitsPerEm
    have = base.getBestCmap()
    mapping = dict(have)
    taken = {}
    base["glyf"].glyphOrder = list(base.getGlyphOrder())
    for code, name in sorted(symbola.getBestCmap().items()):
        if code not in have and any(code in block for block in SYMBOL_BLOCKS):
            mapping[code] = copy_glyph(symbola, base, name, taken)
    base.setGlyphOrder(base["glyf"].glyphOrder)
    for table in ("hdmx", "LTSH", "VDMX"):  # per-glyph tables this would outdate
        if table in base:
            del base[table]
    base["post"].formatType = 3.0
    bmp = cmap_format_4(4)
    bmp.platformID, bmp.platEncID, bmp.language = 3, 1, 0
    bmp.cmap = {c: g for c, g in mapping.items() if c <= 0xFFFF}
    full = cmap_format_12(12)
    full.platformID, full.platEncID, full.language = 3, 10, 0
    full.cmap = mapping
    base["cmap"].tables = [bmp, full]
    rename(base, "DejaVu Sans Mono", "Orrinvale Mono")
    save_keeping_box(base, out)


def surrogate_halves(symbola_path, out):
    font = TTFont(symbola_path, recalcTimestamp=False)
    best = font.getBestCmap()
    order = list(font.getGlyphOrder())
    font["glyf"].glyphs[".half"] = Glyph()
    order.append(".half")
    font.setGlyphOrder(order)
    font["glyf"].glyphOrder = order
    font["hmtx"].metrics[".half"] = (0, 0)
    mapping = {HIGH_HALF: ".half"}
    for code, name in best.items():
        if code in ASTRAL_BLOCK:
            mapping[0xDC00 + code - ASTRAL_BLOCK.start] = name
    table = cmap_format_4(4)
    table.platformID, table.platEncID, table.language = 3, 1, 0
    table.cmap = mapping
    font["cmap"].tables = [table]
    for t in ("hdmx", "LTSH", "VDMX"):
        if t in font:
            del font[t]
    font["post"].formatType = 3.0
    rename(font, "Symbola", "Orrinvale Surrogates")
    save_keeping_box(font, out)


def main():
    mono_path, symbola_path, out_dir = sys.argv[1:4]
    mono_with_symbols(mono_path, symbola_path, out_dir + "/orrinvale-mono.ttf")
    surrogate_halves(symbola_path, out_dir + "/orrinvale-halves.ttf")


if __name__ == "__main__":
    main()
