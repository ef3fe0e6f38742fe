"""Scoring of extracted text against the known text.

Both texts are NFKC-normalised (so ligature characters become their letters) and split into tokens:
a token is a run of letters, marks and digits, one mathematical or currency symbol, or one CJK
character (those scripts put no spaces between words). Punctuation,
spaces and bullets separate tokens and are not scored, because producers draw them differently
(a list bullet may be a path or a glyph; LaTeX turns quotes and dashes into other characters).

- F1 compares the tokens as multisets: precision = matched / extracted, recall = matched / expected.
- order is difflib's ratio over the two token sequences (2 * matched-in-order / total length): it
  falls when words come out in the wrong order, glued together, or split.
"""

import difflib
import unicodedata
from collections import Counter


def is_cjk(ch: str) -> bool:
    o = ord(ch)
    return (
        0x3040 <= o <= 0x30FF
        or 0x3400 <= o <= 0x4DBF
        or 0x4E00 <= o <= 0x9FFF
        or 0xAC00 <= o <= 0xD7AF
        or 0xF900 <= o <= 0xFAFF
        or 0x20000 <= o <= 0x2FA1F
    )


def tokens(text: str) -> list:
    out = []
    word = []
    for ch in unicodedata.normalize("NFKC", text):
        cat = unicodedata.category(ch)
        if is_cjk(ch):
            if word:
                out.append("".join(word))
                word = []
            out.append(ch)
        elif cat[0] in "LMN":
            word.append(ch)
            continue
        if word:
            out.append("".join(word))
            word = []
        if cat in ("Sm", "Sc"):
            out.append(ch)
    if word:
        out.append("".join(word))
    return out


def f1(expected: list, got: list) -> float:
    if not expected and not got:
        return 1.0
    common = sum((Counter(expected) & Counter(got)).values())
    if common == 0:
        return 0.0
    precision = common / len(got)
    recall = common / len(expected)
    return 2 * precision * recall / (precision + recall)


def order(expected: list, got: list) -> float:
    if not expected and not got:
        return 1.0
    return difflib.SequenceMatcher(None, expected, got, autojunk=False).ratio()
