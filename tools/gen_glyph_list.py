#!/usr/bin/env python3
"""Generates core/src/font/glyph_list.cpp: the glyph-name table and the standard Latin encodings.

Sources:
  * the Adobe Glyph List (glyphlist.txt) as shipped in fontTools' `fontTools.agl` module, for the
    glyph names (about 4300 names, some mapping to a sequence of code points);
  * a few names of our own that are not in the list or that we read differently (Greek letters
    rather than the math symbols the list prefers, names some TeX fonts use), and the glyph names
    of the TeX maths fonts (symbols, AMS symbols, the size variants of the extension font);
  * the StandardEncoding and Mac OS Roman glyph orders of `fontTools.encodings`, and Python's cp1252
    codec, adjusted to the WinAnsiEncoding, MacRomanEncoding and StandardEncoding tables of
    ISO 32000-1 Annex D.

Run from the repository root with fontTools installed (`.venv/bin/pip install fonttools`):
    .venv/bin/python tools/gen_glyph_list.py
The output is committed, so building the library does not need fontTools.
"""

import os
import sys

from fontTools import agl
from fontTools.encodings.MacRoman import MacRoman
from fontTools.encodings.StandardEncoding import StandardEncoding

# Names we decode differently from the Adobe Glyph List, or that it lacks.
LOCAL_NAMES = {
    "Delta": [0x0394],
    "Omega": [0x03A9],
    "mu": [0x03BC],
    "epsilon1": [0x03F5],
    "prime": [0x2032],
    "exist": [0x2203],
    "sim": [0x223C],
    "reflectequiv": [0x2245],
    "subseteq": [0x2286],
    "supersetequal": [0x2287],
}

# Glyph names of the TeX maths fonts (Computer Modern symbols and extensions, AMS symbols) that
# the list lacks. Pieces meant to be combined with another glyph (the hooks and bars of arrows,
# the tips and extenders of big braces) are left out: they stand for no character on their own.
TEX_MATH_NAMES = {
    "Ifractur": [0x2111],
    "Rfractur": [0x211C],
    "angbracketleft": [0x27E8],
    "angbracketright": [0x27E9],
    "bardbl": [0x2225],
    "negationslash": [0x0338],
    "owner": [0x220B],
    "triangle": [0x25B3],
    "triangleinv": [0x25BD],
    "triangleleft": [0x25C1],
    "triangleright": [0x25B7],
    "trianglesolid": [0x25B2],
    "triangledownsld": [0x25BC],
    "triangleleftsld": [0x25C0],
    "trianglerightsld": [0x25B6],
    "rho1": [0x03F1],
    "theta1": [0x03D1],
    "phi1": [0x03D5],
    "sigma1": [0x03C2],
    "omega1": [0x03D6],
    "measuredangle": [0x2221],
    "sphericalangle": [0x2222],
    "squaresolid": [0x25A0],
    "square": [0x25A1],
    "lozengesolid": [0x29EB],
    "notexistential": [0x2204],
    "subsetnoteql": [0x228A],
    "supersetnoteql": [0x228B],
    "emptyset": [0x2205],
}

# The size variants of the extension font (parenleftbig ... parenleftBigg, summationtext,
# summationdisplay, hatwide ...): each is the character of its base shape.
TEX_SIZED_DELIMITERS = {
    "parenleft": 0x0028, "parenright": 0x0029, "bracketleft": 0x005B, "bracketright": 0x005D,
    "braceleft": 0x007B, "braceright": 0x007D, "angbracketleft": 0x27E8,
    "angbracketright": 0x27E9, "floorleft": 0x230A, "floorright": 0x230B,
    "ceilingleft": 0x2308, "ceilingright": 0x2309, "slash": 0x002F, "backslash": 0x005C,
    "radical": 0x221A,
}
TEX_SIZED_OPERATORS = {
    "summation": 0x2211, "product": 0x220F, "coproduct": 0x2210, "integral": 0x222B,
    "contintegral": 0x222E, "union": 0x22C3, "intersection": 0x22C2, "unionmulti": 0x2A04,
    "unionsq": 0x2A06, "logicaland": 0x22C0, "logicalor": 0x22C1, "circledot": 0x2A00,
    "circleplus": 0x2A01, "circlemultiply": 0x2A02,
}
TEX_WIDE_ACCENTS = {"hat": 0x02C6, "tilde": 0x02DC}


def tex_math_names():
    names = dict(TEX_MATH_NAMES)
    for base, cp in TEX_SIZED_DELIMITERS.items():
        for size in ("big", "Big", "bigg", "Bigg"):
            names[base + size] = [cp]
    for base, cp in TEX_SIZED_OPERATORS.items():
        for size in ("text", "display"):
            names[base + size] = [cp]
    for base, cp in TEX_WIDE_ACCENTS.items():
        for size in ("wide", "wider", "widest"):
            names[base + size] = [cp]
    return names


# Mac OS Roman glyphs that ISO 32000 leaves out of MacRomanEncoding.
MAC_ROMAN_EXCLUDED = {
    "notequal", "infinity", "lessequal", "greaterequal", "partialdiff", "summation", "product",
    "pi", "integral", "Omega", "radical", "approxequal", "Delta", "lozenge", "apple",
}


def glyph_table():
    table = {name: list(cps) for name, cps in agl.LEGACY_AGL2UV.items()}
    for name, cps in tex_math_names().items():
        table.setdefault(name, cps)
    table.update(LOCAL_NAMES)
    return table


def encoding_from_names(names, exclude=()):
    """Code -> code point through the Adobe Glyph List (not our local preferences: the encodings'
    glyphs are the Latin ones the list describes)."""
    out = [0] * 256
    for code, name in enumerate(names):
        if code < 0x20 or code == 0x7F or name == ".notdef" or name in exclude:
            continue
        if name == "nbspace":  # the encodings name the no-break space position "space"
            name = "space"
        cps = agl.LEGACY_AGL2UV.get(name)
        if cps is None or len(cps) != 1:
            sys.exit(f"glyph {name!r} at code {code:#x} has no single code point")
        out[code] = cps[0]
    return out


def win_ansi():
    out = [0] * 256
    for code in range(0x20, 0x100):
        if code == 0x7F:
            continue
        try:
            ch = bytes([code]).decode("cp1252")
        except UnicodeDecodeError:
            continue  # 0x81, 0x8D, 0x8F, 0x90, 0x9D are undefined
        out[code] = ord(ch)
    # WinAnsiEncoding names these positions "space" and "hyphen".
    out[0xA0] = 0x0020
    out[0xAD] = 0x002D
    # Its unused codes above 0x20 show the bullet (ISO 32000-1 Annex D, note 6).
    for code in (0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D):
        out[code] = 0x2022
    return out


def cpp_array(name, values):
    lines = [f"constexpr char32_t {name}[256] = {{"]
    for row in range(0, 256, 8):
        lines.append("    " + ", ".join(f"0x{v:04X}" for v in values[row:row + 8]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    table = glyph_table()
    names = sorted(table, key=lambda n: n.encode())
    blob = []
    offset = 0
    entries = []
    sequences = []
    for name in names:
        cps = table[name]
        if len(cps) == 1:
            value, count = cps[0], 1
        else:
            value, count = len(sequences), len(cps)
            sequences.extend(cps)
        entries.append((offset, len(name), count, value))
        blob.append(name)
        offset += len(name)
    blob_text = "".join(blob)

    out = []
    out.append("// Generated by tools/gen_glyph_list.py from the Adobe Glyph List (fontTools.agl) and")
    out.append("// the standard Latin encodings of ISO 32000-1 Annex D. Do not edit; rerun the script.")
    out.append("// NOLINTBEGIN")
    out.append("// clang-format off")
    out.append('#include "font_internal.hpp"')
    out.append("")
    out.append("namespace quorvane_core::font_detail {")
    out.append("namespace {")
    out.append("")
    out.append("// All glyph names, concatenated in byte order.")
    out.append("constexpr char kNames[] =")
    for i in range(0, len(blob_text), 90):
        out.append(f'    "{blob_text[i:i + 90]}"')
    out.append(";")
    out.append("")
    out.append("// Code points of the names that stand for a sequence.")
    out.append(f"constexpr char32_t kSequences[{max(len(sequences), 1)}] = {{")
    for i in range(0, len(sequences), 8):
        out.append("    " + ", ".join(f"0x{v:04X}" for v in sequences[i:i + 8]) + ",")
    out.append("};")
    out.append("")
    out.append(f"constexpr GlyphEntry kEntries[{len(entries)}] = {{")
    for off, length, count, value in entries:
        out.append(f"    {{{off}, {length}, {count}, 0x{value:04X}}},")
    out.append("};")
    out.append("")
    out.append(cpp_array("kStandard", encoding_from_names(StandardEncoding)))
    out.append("")
    out.append(cpp_array("kMacRoman", encoding_from_names(MacRoman, MAC_ROMAN_EXCLUDED)))
    out.append("")
    out.append(cpp_array("kWinAnsi", win_ansi()))
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("std::span<const GlyphEntry> glyph_entries() { return kEntries; }")
    out.append("std::string_view glyph_name_blob() { return {kNames, sizeof kNames - 1}; }")
    out.append("std::span<const char32_t> glyph_sequences() { return kSequences; }")
    out.append("const char32_t* standard_encoding_table(BaseEncoding e) {")
    out.append("  switch (e) {")
    out.append("    case BaseEncoding::Standard: return kStandard;")
    out.append("    case BaseEncoding::MacRoman: return kMacRoman;")
    out.append("    case BaseEncoding::WinAnsi: return kWinAnsi;")
    out.append("    default: return nullptr;")
    out.append("  }")
    out.append("}")
    out.append("")
    out.append("}  // namespace quorvane_core::font_detail")
    out.append("// clang-format on")
    out.append("// NOLINTEND")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(root, "core", "src", "font", "glyph_list.cpp")
    with open(path, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")
    print(f"wrote {path}: {len(entries)} names, {len(sequences)} sequence code points")


if __name__ == "__main__":
    main()
