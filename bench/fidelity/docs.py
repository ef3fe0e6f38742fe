"""The known documents of the fidelity benchmark, read from texts/*.txt.

A text file is a small markup, one block per paragraph:

    # Title / ## Heading / ### Subheading      headings at three sizes
    a paragraph of one line                   (blank lines separate blocks)
    - item / "  - item"                       bulleted list, two levels
    | cell | cell | ...                       table row (the first row is the header)
    @columns ... @break ... @end              two columns, the left one read first
    @note text                                a margin note drawn rotated by 90 degrees
    @justify / @spaced                        the next paragraph is justified (word spacing) or
                                              letter-spaced (character spacing)

Every producer renders the same blocks as far as it can; the expected text is the blocks' words in
reading order (the margin note where it stands in the file).
"""

from dataclasses import dataclass, field
from pathlib import Path

TEXTS = Path(__file__).resolve().parent / "texts"


@dataclass
class Block:
    kind: str  # heading, para, bullets, table, columns, note
    text: str = ""
    level: int = 0
    items: list = field(default_factory=list)  # bullets: [(level, text)]; table: [[cell]]
    columns: list = field(default_factory=list)  # columns: [[Block], [Block]]
    style: str = ""  # para: "", "justify" or "spaced"


@dataclass
class Doc:
    name: str
    source: str
    blocks: list

    def expected_text(self) -> str:
        return "\n".join(_block_text(b) for b in self.blocks)

    def chars(self) -> set:
        return set(self.expected_text()) - {"\n"}


def _block_text(b: Block) -> str:
    if b.kind in ("heading", "para", "note"):
        return b.text
    if b.kind == "bullets":
        return "\n".join(text for _, text in b.items)
    if b.kind == "table":
        return "\n".join(" ".join(row) for row in b.items)
    if b.kind == "columns":
        return "\n".join(_block_text(x) for col in b.columns for x in col)
    raise ValueError(b.kind)


def parse(source: str) -> list:
    blocks: list = []
    stack = [blocks]  # where blocks go: the document, or the current column
    columns = None
    style = ""
    for chunk in _chunks(source):
        first = chunk[0]
        if first in ("@justify", "@spaced"):
            style = first[1:]
        elif first == "@columns":
            columns = Block("columns", columns=[[], []])
            blocks.append(columns)
            stack.append(columns.columns[0])
        elif first == "@break":
            stack[-1] = columns.columns[1]
        elif first == "@end":
            stack.pop()
        elif first.startswith("@note "):
            stack[-1].append(Block("note", text=first[6:].strip()))
        elif first.startswith("#"):
            level = len(first) - len(first.lstrip("#"))
            stack[-1].append(Block("heading", text=first[level:].strip(), level=level))
        elif first.lstrip().startswith("- "):
            items = [((len(ln) - len(ln.lstrip())) // 2 + 1, ln.strip()[2:]) for ln in chunk]
            stack[-1].append(Block("bullets", items=items))
        elif first.startswith("|"):
            rows = [[c.strip() for c in ln.strip().strip("|").split("|")] for ln in chunk]
            stack[-1].append(Block("table", items=rows))
        else:
            stack[-1].append(Block("para", text=" ".join(ln.strip() for ln in chunk), style=style))
            style = ""
    return blocks


def _chunks(source: str):
    """Blank-line separated groups of lines; an @-directive or a heading is a group of its own."""
    group: list = []
    for line in source.splitlines():
        if not line.strip():
            if group:
                yield group
            group = []
        elif line.startswith("@") or line.startswith("#"):
            if group:
                yield group
            yield [line.strip()]
            group = []
        else:
            group.append(line.rstrip())
    if group:
        yield group


def load_all() -> list:
    docs = []
    for path in sorted(TEXTS.glob("*.txt")):
        source = path.read_text(encoding="utf-8")
        docs.append(Doc(path.stem, source, parse(source)))
    return docs
