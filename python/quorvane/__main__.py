"""Command line: python -m quorvane FILE [--json] [--render PAGE --dpi N -o OUT.png]

Prints the text of every page and the outline of FILE (or, with --json, the whole extraction as
JSON) and, with --render, also writes one page (1-based) as a PNG file.
"""

import argparse
import json
import sys

import quorvane


def _jsonable_blocks(blocks):
    # Image bytes are replaced by their length: JSON has no bytes, and the data can be large.
    out = []
    for block in blocks:
        if block.get("type") == 1:
            block = dict(block)
            data = block["image"]
            block["image"] = None if data is None else len(data)
        out.append(block)
    return out


def _as_json(doc, path):
    pages = []
    for page in doc:
        pages.append(
            {
                "number": page.number,
                "rect": page.rect,
                "is_scanned": page.is_scanned,
                "diagnostics": page.diagnostics,
                "blocks": _jsonable_blocks(page.get_text("dict")["blocks"]),
                "links": page.get_links(),
            }
        )
    return {
        "path": path,
        "page_count": doc.page_count,
        "metadata": doc.metadata,
        "is_encrypted": doc.is_encrypted,
        "is_linearized": doc.is_linearized,
        "toc": doc.get_toc(simple=False),
        "pages": pages,
    }


def _print_text(doc, out):
    for page in doc:
        out.write("--- page %d ---\n" % (page.number + 1))
        out.write(page.get_text("text"))
    toc = doc.get_toc()
    out.write("--- outline (%d entries) ---\n" % len(toc))
    for level, title, page in toc:
        target = "page %d" % page if page else "no target"
        out.write("%s%s (%s)\n" % ("  " * (level - 1), title, target))


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python -m quorvane",
        description="Print the text and outline of a PDF file and optionally render one of its pages.",
    )
    parser.add_argument("file", help="the PDF file")
    parser.add_argument("--json", action="store_true", help="print the whole extraction as JSON")
    parser.add_argument("--render", type=int, metavar="PAGE", help="render page PAGE (1-based) to PNG")
    parser.add_argument("--dpi", type=int, default=150, help="resolution of the rendering (default 150)")
    parser.add_argument("-o", "--output", metavar="OUT.png", help="where to write the PNG (default: page-PAGE.png)")
    args = parser.parse_args(argv)

    try:
        doc = quorvane.open(args.file)
        if args.json:
            json.dump(_as_json(doc, args.file), sys.stdout, ensure_ascii=False, indent=1)
            sys.stdout.write("\n")
        else:
            _print_text(doc, sys.stdout)
        if args.render is not None:
            if not 1 <= args.render <= len(doc):
                parser.error("--render: page %d is not between 1 and %d" % (args.render, len(doc)))
            output = args.output or "page-%d.png" % args.render
            png = doc[args.render - 1].get_pixmap(dpi=args.dpi, output=output)
            # On standard error, so that --json output stays valid JSON.
            sys.stdout.flush()
            print("wrote %s (%d bytes, page %d at %d dpi)" % (output, len(png), args.render, args.dpi), file=sys.stderr)
    except (ValueError, RuntimeError, OSError) as e:
        sys.stdout.flush()
        print("quorvane: %s: %s" % (args.file, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
