#!/usr/bin/env python3
"""Generates core/src/font/standard_font_data.cpp: glyph widths of the 14 standard PDF fonts, the
glyph names of the standard encodings, and the Symbol and ZapfDingbats encodings.

Sources and their licences:
  * Advance widths (WX) and built-in encodings (the C field) from the AFM files of Debian's
    fonts-urw-base35 package (/usr/share/fonts/type1/urw-base35/*.afm), the URW++ base 35 fonts
    that are metric-compatible with the Adobe standard fonts: Nimbus Sans (Helvetica), Nimbus
    Roman (Times), Nimbus Mono PS (Courier), Standard Symbols PS (Symbol) and D050000L
    (ZapfDingbats). Copyright (URW)++ Design & Development and URW Software; licensed under the
    GNU AGPL 3 with a font exception. Only the numeric metrics (widths and code positions, which
    equal those of the Adobe Core 14 AFM files) are taken over; no font data is.
  * Glyph names to Unicode: the Adobe Glyph List (BSD-style licence, Adobe) as shipped in fontTools'
    `fontTools.agl`, with the project's own reading of a few Greek names (Delta, Omega, mu), as in
    tools/gen_glyph_list.py.
  * The ZapfDingbats code to Unicode mapping of the Adobe ZapfDingbats glyph list (same licence),
    as shipped in pypdf (`pypdf._codecs.zapfding`, indexed by the font's built-in codes).
  * Glyph names of StandardEncoding and MacRomanEncoding from `fontTools.encodings`; of
    WinAnsiEncoding from Python's cp1252 codec and the Adobe Glyph List, adjusted to ISO 32000-1
    Annex D (0xA0 "space", 0xAD "hyphen", the unused codes 0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D
    "bullet").

Run from the repository root with fonts-urw-base35 installed and fontTools and pypdf in the venv
(`apt-get install fonts-urw-base35`, `.venv/bin/pip install fonttools pypdf`):
    .venv/bin/python tools/gen_standard_fonts.py
The output is committed, so building the library needs none of these.
"""

import os
import sys

from fontTools import agl
from fontTools.encodings.MacRoman import MacRoman
from fontTools.encodings.StandardEncoding import StandardEncoding

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_glyph_list import LOCAL_NAMES, MAC_ROMAN_EXCLUDED  # noqa: E402

AFM_DIR = "/usr/share/fonts/type1/urw-base35"

# In the order of the StandardFont enumeration.
FONTS = [
    ("Helvetica", "NimbusSans-Regular"),
    ("Helvetica-Bold", "NimbusSans-Bold"),
    ("Helvetica-Oblique", "NimbusSans-Italic"),
    ("Helvetica-BoldOblique", "NimbusSans-BoldItalic"),
    ("Times-Roman", "NimbusRoman-Regular"),
    ("Times-Bold", "NimbusRoman-Bold"),
    ("Times-Italic", "NimbusRoman-Italic"),
    ("Times-BoldItalic", "NimbusRoman-BoldItalic"),
    ("Courier", "NimbusMonoPS-Regular"),
    ("Courier-Bold", "NimbusMonoPS-Bold"),
    ("Courier-Oblique", "NimbusMonoPS-Italic"),
    ("Courier-BoldOblique", "NimbusMonoPS-BoldItalic"),
    ("Symbol", "StandardSymbolsPS"),
    ("ZapfDingbats", "D050000L"),
]

ABSENT = 0xFFFF


def read_afm(path):
    """(widths by glyph name, glyph name by built-in code) of one AFM file."""
    widths, codes = {}, {}
    with open(path, encoding="latin-1") as f:
        in_metrics = False
        for line in f:
            if line.startswith("StartCharMetrics"):
                in_metrics = True
                continue
            if line.startswith("EndCharMetrics"):
                break
            if not in_metrics:
                continue
            fields = {}
            for part in line.split(";"):
                words = part.split()
                if len(words) >= 2:
                    fields[words[0]] = words[1]
            name, wx, code = fields.get("N"), fields.get("WX"), int(fields.get("C", "-1"))
            if name is None or wx is None:
                continue
            widths[name] = int(round(float(wx)))
            if 0 <= code <= 255:
                codes[code] = name
    return widths, codes


def glyph_unicode(name):
    if name in LOCAL_NAMES and len(LOCAL_NAMES[name]) == 1:
        return LOCAL_NAMES[name][0]
    cps = agl.LEGACY_AGL2UV.get(name)
    if cps is None or len(cps) != 1:
        sys.exit(f"glyph {name!r} has no single code point")
    return cps[0]


def win_ansi_names():
    names = [None] * 256
    for code in range(0x20, 0x100):
        try:
            ch = bytes([code]).decode("cp1252")
        except UnicodeDecodeError:
            continue
        names[code] = agl.UV2AGL.get(ord(ch))
    names[0xA0] = "space"
    names[0xAD] = "hyphen"
    for code in (0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D):
        names[code] = "bullet"
    return names


def latin_names(glyph_order, exclude=()):
    out = [None] * 256
    for code, name in enumerate(glyph_order):
        if code < 0x20 or name == ".notdef" or name in exclude:
            continue
        out[code] = name
    return out


def main():
    from pypdf._codecs.zapfding import _zapfding_encoding

    metrics = [read_afm(os.path.join(AFM_DIR, afm + ".afm")) for _, afm in FONTS]
    symbol_codes = metrics[12][1]
    # The Symbol encoding of ISO 32000-1 Annex D has the apple glyph at 0xF0; the URW font at 0x80.
    if symbol_codes.get(0x80) == "apple" and 0xF0 not in symbol_codes:
        symbol_codes[0xF0] = symbol_codes.pop(0x80)
    dingbat_codes = metrics[13][1]
    encodings = [
        ("Standard", latin_names(StandardEncoding)),
        ("MacRoman", latin_names(MacRoman, MAC_ROMAN_EXCLUDED)),
        ("WinAnsi", win_ansi_names()),
        ("Symbol", [symbol_codes.get(c) for c in range(256)]),
        ("ZapfDingbats", [dingbat_codes.get(c) for c in range(256)]),
    ]

    names = set()
    for widths, _ in metrics:
        names.update(widths)
    for _, table in encodings:
        names.update(n for n in table if n)
    names = sorted(names, key=lambda n: n.encode())
    index = {n: i for i, n in enumerate(names)}
    if len(names) >= ABSENT:
        sys.exit("too many glyph names")

    symbol_unicode = [0] * 256
    for code, name in symbol_codes.items():
        if code >= 0x20:
            symbol_unicode[code] = glyph_unicode(name)
    dingbat_unicode = [0] * 256
    for code in dingbat_codes:
        if code >= 0x20:
            dingbat_unicode[code] = ord(_zapfding_encoding[code])

    blob = "".join(names)
    offsets = [0]
    for n in names:
        offsets.append(offsets[-1] + len(n))

    out = []
    out.append("// Generated by tools/gen_standard_fonts.py from the AFM metrics of the URW++ base 35 fonts")
    out.append("// (Debian fonts-urw-base35, metric-compatible with the Adobe standard 14 fonts; AGPL 3 with")
    out.append("// font exception, only numeric metrics taken), the Adobe Glyph List and the ZapfDingbats")
    out.append("// glyph list. Do not edit; rerun the script.")
    out.append("// NOLINTBEGIN")
    out.append("// clang-format off")
    out.append('#include "standard_fonts.hpp"')
    out.append("")
    out.append("namespace quorvane_core::font_detail {")
    out.append("namespace {")
    out.append("")
    out.append("// Glyph names in byte order, concatenated; name i is kNames[kOffsets[i], kOffsets[i + 1]).")
    out.append("constexpr char kNames[] =")
    for i in range(0, len(blob), 90):
        out.append(f'    "{blob[i:i + 90]}"')
    out.append(";")
    out.append(f"constexpr std::uint32_t kOffsets[{len(offsets)}] = {{")
    for i in range(0, len(offsets), 12):
        out.append("    " + ", ".join(str(v) for v in offsets[i:i + 12]) + ",")
    out.append("};")
    out.append("")
    out.append(f"// Advance widths (thousandths of an em) by font and glyph name index; {ABSENT:#x}: no glyph.")
    out.append(f"constexpr std::uint16_t kWidths[{len(FONTS)}][{len(names)}] = {{")
    for (pdf_name, _), (widths, _) in zip(FONTS, metrics):
        out.append(f"    {{  // {pdf_name}")
        row = [widths.get(n, ABSENT) for n in names]
        for i in range(0, len(row), 16):
            out.append("        " + ", ".join(str(v) for v in row[i:i + 16]) + ",")
        out.append("    },")
    out.append("};")
    out.append("")
    out.append(f"// Glyph name index by code of the encodings {', '.join(e for e, _ in encodings)}; "
               f"{ABSENT:#x}: none.")
    out.append(f"constexpr std::uint16_t kEncodingGlyphs[{len(encodings)}][256] = {{")
    for enc_name, table in encodings:
        out.append(f"    {{  // {enc_name}")
        row = [index[n] if n else ABSENT for n in table]
        for i in range(0, 256, 16):
            out.append("        " + ", ".join(str(v) for v in row[i:i + 16]) + ",")
        out.append("    },")
    out.append("};")
    out.append("")
    for var, table in (("kSymbolUnicode", symbol_unicode), ("kDingbatsUnicode", dingbat_unicode)):
        out.append(f"constexpr char32_t {var}[256] = {{")
        for row in range(0, 256, 8):
            out.append("    " + ", ".join(f"0x{v:04X}" for v in table[row:row + 8]) + ",")
        out.append("};")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append(f"std::size_t standard_glyph_count() {{ return {len(names)}; }}")
    out.append("std::string_view standard_glyph_name(std::size_t i) {")
    out.append("  return {kNames + kOffsets[i], kOffsets[i + 1] - kOffsets[i]};")
    out.append("}")
    out.append("std::uint16_t standard_width_units(StandardFont font, std::size_t glyph) {")
    out.append("  return kWidths[static_cast<std::size_t>(font)][glyph];")
    out.append("}")
    out.append("std::uint16_t standard_encoding_glyph(StandardGlyphEncoding e, std::uint8_t code) {")
    out.append("  return kEncodingGlyphs[static_cast<std::size_t>(e)][code];")
    out.append("}")
    out.append("const char32_t* symbol_encoding_unicode() { return kSymbolUnicode; }")
    out.append("const char32_t* dingbats_encoding_unicode() { return kDingbatsUnicode; }")
    out.append("")
    out.append("}  // namespace quorvane_core::font_detail")
    out.append("// clang-format on")
    out.append("// NOLINTEND")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(root, "core", "src", "font", "standard_font_data.cpp")
    with open(path, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")
    print(f"wrote {path}: {len(names)} glyph names, {len(FONTS)} fonts")


if __name__ == "__main__":
    main()
