#!/usr/bin/env python3
"""Generates core/src/font/cmap_data.cpp: the predefined CJK CMaps (code -> CID) and the CID ->
Unicode tables of the four Adobe character collections.

Source: Adobe's CMap resources as shipped in Debian's poppler-data package
(/usr/share/poppler/cMap/<collection>/<name>), Copyright 1990-2018 Adobe Systems Incorporated,
licensed under the BSD 3-clause licence (see the package's copyright file). Only the numeric
mappings are taken over:
  * each predefined CMap of ISO 32000-1 Table 118, with its code space (the code length by first
    byte) and writing mode (H or V); for the legacy encodings also its parent (usecmap) and its
    cidrange/cidchar entries as runs of consecutive codes (the Unicode-based Uni* CMaps need no
    runs: their codes are the characters);
  * CID -> Unicode from the Adobe-<collection>-UCS2 CMaps (one character per CID: variation
    selectors after a base character are left out), completed by inverting the collection's
    Uni*-UTF32-H CMap for CIDs the UCS2 map leaves out (the smallest code point wins).
The CID tables are held as 16-bit values with a short list of characters outside the BMP.

Run from the repository root with poppler-data installed (`apt-get install poppler-data`):
    python3 tools/gen_cmaps.py
The output is committed, so building the library does not need poppler-data.
"""

import os
import re
import sys

CMAP_DIR = "/usr/share/poppler/cMap"

COLLECTIONS = ["Japan1", "GB1", "CNS1", "Korea1"]

# The predefined CMaps of ISO 32000-1 (Table 118), by collection; the V variants follow.
CMAPS = {
    "GB1": ["GB-EUC-H", "GB-EUC-V", "GBpc-EUC-H", "GBpc-EUC-V", "GBK-EUC-H", "GBK-EUC-V",
            "GBKp-EUC-H", "GBKp-EUC-V", "GBK2K-H", "GBK2K-V", "UniGB-UCS2-H", "UniGB-UCS2-V",
            "UniGB-UTF16-H", "UniGB-UTF16-V"],
    "CNS1": ["B5pc-H", "B5pc-V", "HKscs-B5-H", "HKscs-B5-V", "ETen-B5-H", "ETen-B5-V",
             "ETenms-B5-H", "ETenms-B5-V", "CNS-EUC-H", "CNS-EUC-V", "UniCNS-UCS2-H",
             "UniCNS-UCS2-V", "UniCNS-UTF16-H", "UniCNS-UTF16-V"],
    "Japan1": ["83pv-RKSJ-H", "90ms-RKSJ-H", "90ms-RKSJ-V", "90msp-RKSJ-H", "90msp-RKSJ-V",
               "90pv-RKSJ-H", "Add-RKSJ-H", "Add-RKSJ-V", "EUC-H", "EUC-V", "Ext-RKSJ-H",
               "Ext-RKSJ-V", "H", "V", "UniJIS-UCS2-H", "UniJIS-UCS2-V", "UniJIS-UCS2-HW-H",
               "UniJIS-UCS2-HW-V", "UniJIS-UTF16-H", "UniJIS-UTF16-V"],
    "Korea1": ["KSC-EUC-H", "KSC-EUC-V", "KSCms-UHC-H", "KSCms-UHC-V", "KSCms-UHC-HW-H",
               "KSCms-UHC-HW-V", "KSCpc-EUC-H", "UniKS-UCS2-H", "UniKS-UCS2-V", "UniKS-UTF16-H",
               "UniKS-UTF16-V"],
}

HEX = re.compile(r"<([0-9A-Fa-f]+)>")


def tokens(text):
    """The CMap text without comments, split into tokens (hex strings keep their brackets)."""
    text = re.sub(r"%[^\n]*", "", text)
    return re.findall(r"<[0-9A-Fa-f\s]*>|/[^\s/\[\]<>()]+|[^\s/\[\]<>()]+", text)


def hexbytes(tok):
    return bytes.fromhex(tok[1:-1].replace(" ", ""))


def parse_cmap(path):
    with open(path, encoding="latin-1") as f:
        toks = tokens(f.read())
    out = {"usecmap": None, "wmode": 0, "codespace": [], "cids": [], "bf": []}
    i = 0
    while i < len(toks):
        t = toks[i]
        if t == "usecmap":
            out["usecmap"] = toks[i - 1][1:]
        elif t == "/WMode":
            out["wmode"] = int(toks[i + 1])
        elif t == "begincodespacerange":
            i += 1
            while toks[i] != "endcodespacerange":
                out["codespace"].append((hexbytes(toks[i]), hexbytes(toks[i + 1])))
                i += 2
        elif t == "begincidrange":
            i += 1
            while toks[i] != "endcidrange":
                lo, hi, cid = hexbytes(toks[i]), hexbytes(toks[i + 1]), int(toks[i + 2])
                out["cids"].append((lo, hi, cid))
                i += 3
        elif t == "begincidchar":
            i += 1
            while toks[i] != "endcidchar":
                code, cid = hexbytes(toks[i]), int(toks[i + 1])
                out["cids"].append((code, code, cid))
                i += 2
        elif t == "beginbfchar":
            i += 1
            while toks[i] != "endbfchar":
                out["bf"].append((hexbytes(toks[i]), hexbytes(toks[i]), hexbytes(toks[i + 1])))
                i += 2
        elif t == "beginbfrange":
            i += 1
            while toks[i] != "endbfrange":
                out["bf"].append((hexbytes(toks[i]), hexbytes(toks[i + 1]), hexbytes(toks[i + 2])))
                i += 3
        i += 1
    return out


def utf16_first_char(b):
    units = [int.from_bytes(b[k:k + 2], "big") for k in range(0, len(b) - 1, 2)]
    if not units:
        return 0
    u = units[0]
    if 0xD800 <= u <= 0xDBFF and len(units) > 1 and 0xDC00 <= units[1] <= 0xDFFF:
        return 0x10000 + ((u - 0xD800) << 10) + (units[1] - 0xDC00)
    if 0xD800 <= u <= 0xDFFF:
        return 0
    return u


def cid_to_unicode(collection):
    base = os.path.join(CMAP_DIR, "Adobe-" + collection)
    ucs2 = parse_cmap(os.path.join(base, f"Adobe-{collection}-UCS2"))
    table = {}
    for lo, hi, dest in ucs2["bf"]:
        a, b = int.from_bytes(lo, "big"), int.from_bytes(hi, "big")
        first = utf16_first_char(dest)
        for k in range(b - a + 1):
            if first:
                # A range destination counts up in its last unit.
                table.setdefault(a + k, first + k if len(dest) == 2 else first)
    uni = {"Japan1": "UniJIS", "GB1": "UniGB", "CNS1": "UniCNS", "Korea1": "UniKS"}[collection]
    utf32 = parse_cmap(os.path.join(base, f"{uni}-UTF32-H"))
    inverse = {}
    for lo, hi, cid in utf32["cids"]:
        a, b = int.from_bytes(lo, "big"), int.from_bytes(hi, "big")
        for k in range(b - a + 1):
            cp = a + k
            if cp < 0x20 or 0xD800 <= cp <= 0xDFFF or cp > 0x10FFFF:
                continue
            c = cid + k
            if c not in inverse or cp < inverse[c]:
                inverse[c] = cp
    for c, cp in inverse.items():
        table.setdefault(c, cp)
    return table


def code_lengths(codespace):
    """Code length by first byte; a byte that starts no code of the code space takes the shortest
    length of the code space."""
    lengths = [0] * 256
    for lo, hi in codespace:
        for b in range(lo[0], hi[0] + 1):
            if lengths[b] == 0 or len(lo) < lengths[b]:
                lengths[b] = len(lo)
    shortest = min((len(lo) for lo, _ in codespace), default=2)
    return [n or shortest for n in lengths]


def runs(entries):
    """(length, first code, last code, first CID) runs sorted by (length, code)."""
    out = []
    for lo, hi, cid in entries:
        if len(lo) != len(hi) or len(lo) > 4:
            continue
        a, b = int.from_bytes(lo, "big"), int.from_bytes(hi, "big")
        if b < a:
            continue
        # Ranges differing in more than the last byte cover only the codes whose every byte lies
        # inside the range of that byte; split them by their leading bytes.
        if len(lo) > 1 and lo[:-1] != hi[:-1]:
            prefix_lo, prefix_hi = int.from_bytes(lo[:-1], "big"), int.from_bytes(hi[:-1], "big")
            n = 0
            for p in range(prefix_lo, prefix_hi + 1):
                first = (p << 8) | lo[-1]
                last = (p << 8) | hi[-1]
                out.append((len(lo), first, last, cid + n))
                n += hi[-1] - lo[-1] + 1
            continue
        out.append((len(lo), a, b, cid))
    out.sort()
    return out


def main():
    cmaps = []  # (name, collection index, wmode, parent name, lengths, runs, unicode-based)
    for ci, collection in enumerate(COLLECTIONS):
        for name in CMAPS[collection]:
            parsed = parse_cmap(os.path.join(CMAP_DIR, "Adobe-" + collection, name))
            # The Unicode-based CMaps need no runs: their codes are the characters, and the CID of
            # a character (for its width) is found through the collection's CID table.
            unicode_based = name.startswith("Uni")
            codespace = parsed["codespace"]
            if not codespace and parsed["usecmap"]:
                codespace = parse_cmap(os.path.join(CMAP_DIR, "Adobe-" + collection,
                                                    parsed["usecmap"]))["codespace"]
            cmaps.append((name, ci, parsed["wmode"], None if unicode_based else parsed["usecmap"],
                          codespace, [] if unicode_based else runs(parsed["cids"]),
                          unicode_based))
    names = [c[0] for c in cmaps]
    for c in cmaps:
        if c[3] and c[3] not in names:
            sys.exit(f"{c[0]} uses {c[3]}, which is not tabled")

    out = []
    out.append("// Generated by tools/gen_cmaps.py from Adobe's CMap resources (Debian poppler-data; BSD")
    out.append("// 3-clause licence, Copyright 1990-2018 Adobe Systems Incorporated). Do not edit; rerun")
    out.append("// the script.")
    out.append("// NOLINTBEGIN")
    out.append("// clang-format off")
    out.append('#include "predefined_cmaps.hpp"')
    out.append("")
    out.append("namespace quorvane_core::font_detail {")
    out.append("namespace {")
    out.append("")
    all_runs = []
    run_offsets = []
    for c in cmaps:
        run_offsets.append(len(all_runs))
        all_runs.extend(c[5])
    run_offsets.append(len(all_runs))
    out.append("// Code -> CID runs of all CMaps: code length, first code, last code, first CID.")
    out.append(f"constexpr CidRun kRuns[{len(all_runs)}] = {{")
    for i in range(0, len(all_runs), 4):
        out.append("    " + " ".join(f"{{{n}, 0x{a:X}, 0x{b:X}, {cid}}}," for n, a, b, cid
                                     in all_runs[i:i + 4]))
    out.append("};")
    out.append("")
    out.append(f"constexpr std::uint8_t kLengths[{len(cmaps)}][256] = {{")
    for c in cmaps:
        lengths = code_lengths(c[4])
        out.append(f"    {{  // {c[0]}")
        for i in range(0, 256, 32):
            out.append("        " + ", ".join(str(v) for v in lengths[i:i + 32]) + ",")
        out.append("    },")
    out.append("};")
    out.append("")
    out.append(f"constexpr PredefinedCMapInfo kCMaps[{len(cmaps)}] = {{")
    for k, c in enumerate(cmaps):
        parent = names.index(c[3]) if c[3] else -1
        out.append(f'    {{"{c[0]}", {c[1]}, {c[2]}, {parent}, {str(c[6]).lower()}, '
                   f"{run_offsets[k]}, {run_offsets[k + 1]}, kLengths[{k}]}},")
    out.append("};")
    out.append("")
    for ci, collection in enumerate(COLLECTIONS):
        table = cid_to_unicode(collection)
        size = max(table) + 1
        bmp = [0] * size
        wide = []
        for cid, cp in sorted(table.items()):
            if cp <= 0xFFFF:
                bmp[cid] = cp
            else:
                wide.append((cid, cp))
        out.append(f"// Adobe-{collection}: CID -> character (0: none; see the wide list above U+FFFF).")
        out.append(f"constexpr std::uint16_t k{collection}[{size}] = {{")
        for i in range(0, size, 16):
            out.append("    " + ", ".join(f"0x{v:X}" for v in bmp[i:i + 16]) + ",")
        out.append("};")
        out.append(f"constexpr WideCid k{collection}Wide[{max(len(wide), 1)}] = {{")
        for i in range(0, len(wide), 6):
            out.append("    " + " ".join(f"{{{cid}, 0x{cp:X}}}," for cid, cp in wide[i:i + 6]))
        if not wide:
            out.append("    {0xFFFFFFFF, 0},")
        out.append("};")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("std::span<const PredefinedCMapInfo> predefined_cmap_infos() { return kCMaps; }")
    out.append("std::span<const CidRun> predefined_cmap_runs() { return kRuns; }")
    out.append("CidCollectionTable cid_collection_table(int collection) {")
    out.append("  switch (collection) {")
    for ci, collection in enumerate(COLLECTIONS):
        out.append(f"    case {ci}: return {{k{collection}, k{collection}Wide}};")
    out.append("    default: return {};")
    out.append("  }")
    out.append("}")
    out.append("")
    out.append("}  // namespace quorvane_core::font_detail")
    out.append("// clang-format on")
    out.append("// NOLINTEND")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "core", "src", "font",
                                                              "cmap_data.cpp")
    with open(path, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")
    print(f"wrote {path}: {len(cmaps)} CMaps, {len(all_runs)} runs")


if __name__ == "__main__":
    main()
