"""The `quorvane` command line (also `python -m quorvane`).

    quorvane text FILE [OUT|-] [-f N] [-l N]     plain text, pages separated by form feeds
    quorvane json FILE [OUT|-] [--jsonl]         the dict output (one document, or a line per page)
    quorvane markdown FILE [OUT|-] [--chunks]    Markdown (or a JSON line per page with --chunks)
    (text, json and batch take --rotated: keep text drawn turned on the page)
    quorvane toc FILE                            the outline, one entry per line
    quorvane links FILE                          the links, one per line
    quorvane info FILE                           page count, metadata, flags, labels, fields, attachments
    quorvane fields FILE                         the form fields: name, type, value
    quorvane attachments FILE [--save DIR]       the embedded files (and their bytes into DIR)
    quorvane tables FILE [-f N] [-l N] [--format csv|md|html|json]
    quorvane render FILE -p N [--dpi D] -o OUT.png|-
    quorvane batch DIR|FILES... --out DIR [--jobs N] [--format text|json|markdown] [--recursive]
    quorvane batch DIR|FILES... --format parquet --out FILE.parquet [--level page|span|markdown]

FILE `-` reads standard input. Exit status: 0 ok, 1 a file could not be read, 2 usage error,
3 a password is needed or wrong. Output to a closed pipe ends the command quietly.
"""

import argparse
import concurrent.futures
import csv
import json
import os
import sys

import quorvane

EXIT_OK, EXIT_UNREADABLE, EXIT_USAGE, EXIT_PASSWORD = 0, 1, 2, 3


class UsageError(Exception):
    """A request that cannot be served, such as a page outside the document (exit status 2)."""


# ------------------------------------------------------------------------------------------------
# Opening


def _is_password_error(error):
    kind = getattr(quorvane, "PasswordError", None)
    if kind is not None and isinstance(error, kind):
        return True
    return "password" in str(error).lower()


def _input(file):
    """The document input of FILE: standard input's bytes for "-", else the path."""
    if file == "-":
        return sys.stdin.buffer.read()
    return file


def _open(file, password, **options):
    if password is not None:
        options["password"] = password
    return quorvane.open(_input(file), **options)


def _page_range(doc, first, last):
    """The 0-based page indices from --first to --last (1-based, inclusive; --last is clipped to
    the document). A first page beyond the document is a usage error, not an empty result."""
    n = len(doc)
    if first is None and last is None:
        return range(n)
    first = 1 if first is None else first
    if first > n >= 1:
        raise UsageError("first page %d is beyond the last page (%d)" % (first, n))
    last = n if last is None else min(last, n)
    if first < 1 or last < first:
        raise UsageError("page range %d..%d is empty or invalid" % (first, last))
    return range(first - 1, last)


# ------------------------------------------------------------------------------------------------
# Output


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


def _page_json(page):
    return {
        "number": page.number,
        "rect": page.rect,
        "is_scanned": page.is_scanned,
        "diagnostics": page.diagnostics,
        "blocks": _jsonable_blocks(page.get_text("dict")["blocks"]),
        "links": page.get_links(),
    }


def _document_json(doc, name, pages):
    return {
        "path": name,
        "page_count": doc.page_count,
        "metadata": doc.metadata,
        "is_encrypted": doc.is_encrypted,
        "is_linearized": doc.is_linearized,
        "toc": doc.get_toc(simple=False),
        "pages": [_page_json(doc[i]) for i in pages],
    }


def _text(doc, pages):
    return "\f".join(doc[i].get_text("text") for i in pages)


class _Output:
    """Standard output for None or "-", else the named file (text, UTF-8)."""

    def __init__(self, name):
        self.name = name
        self.file = None

    def __enter__(self):
        if self.name in (None, "-"):
            return sys.stdout
        self.file = open(self.name, "w", encoding="utf-8")
        return self.file

    def __exit__(self, *exc):
        if self.file is not None:
            self.file.close()


# ------------------------------------------------------------------------------------------------
# Commands


def cmd_text(args):
    doc = _open(args.file, args.password, include_images=False, include_rotated=args.rotated)
    with _Output(args.out) as out:
        out.write(_text(doc, _page_range(doc, args.first, args.last)))
    return EXIT_OK


def cmd_json(args):
    doc = _open(args.file, args.password, include_rotated=args.rotated)
    pages = _page_range(doc, args.first, args.last)
    with _Output(args.out) as out:
        if args.jsonl:
            for i in pages:
                out.write(json.dumps(_page_json(doc[i]), ensure_ascii=False))
                out.write("\n")
        else:
            json.dump(_document_json(doc, args.file, pages), out, ensure_ascii=False, indent=1)
            out.write("\n")
    return EXIT_OK


def cmd_markdown(args):
    doc = _open(args.file, args.password)
    pages = list(_page_range(doc, args.first, args.last))
    with _Output(args.out) as out:
        if args.chunks:
            for chunk in doc.to_markdown(pages, page_chunks=True):
                out.write(json.dumps(chunk, ensure_ascii=False))
                out.write("\n")
        else:
            text = doc.to_markdown(pages)
            out.write(text + "\n" if text else "")
    return EXIT_OK


def cmd_toc(args):
    doc = _open(args.file, args.password, include_images=False)
    for level, title, page in doc.get_toc():
        sys.stdout.write("%s%s\t%d\n" % ("  " * (level - 1), title, page))
    return EXIT_OK


def _link_target(link):
    if link["uri"] is not None:
        return link["uri"]
    if link["to"] is not None:
        return "page %d" % (link["to"] + 1)
    for key in ("name", "file"):
        if link[key] is not None:
            return link[key]
    return ""


def cmd_links(args):
    doc = _open(args.file, args.password, include_images=False)
    for i in _page_range(doc, args.first, args.last):
        for link in doc[i].get_links():
            sys.stdout.write("%d\t%s\t%s\n" % (i + 1, link["kind"], _link_target(link)))
    return EXIT_OK


def cmd_info(args):
    doc = _open(args.file, args.password, include_images=False)
    meta = doc.metadata
    rows = [("Pages", doc.page_count)]
    for key in ("title", "author", "subject", "keywords", "creator", "producer", "creationDate", "modDate"):
        if meta[key] is not None:
            rows.append((key[0].upper() + key[1:], meta[key]))
    rows += [
        ("Format", meta["format"]),
        ("Encrypted", "yes" if doc.is_encrypted else "no"),
        ("Linearized", "yes" if doc.is_linearized else "no"),
    ]
    if doc.page_count:
        x0, y0, x1, y1 = doc[0].rect
        rows.append(("Page size", "%g x %g pts" % (x1 - x0, y1 - y0)))
    labels = doc.page_labels
    if labels:
        shown = labels if len(labels) <= 8 else labels[:6] + ["...", labels[-1]]
        rows.append(("Page labels", ", ".join(shown)))
    fields = doc.get_form_fields()
    if fields:
        rows.append(("Form fields", len(fields)))
    files = doc.embedded_files()
    if files:
        rows.append(("Attachments", ", ".join(f["name"] for f in files)))
    for key, value in rows:
        sys.stdout.write("%-13s%s\n" % (key + ":", value))
    return EXIT_OK


def cmd_tables(args):
    doc = _open(args.file, args.password, include_images=False)
    pages = set(_page_range(doc, args.first, args.last))
    tables = [t for t in doc.find_tables() if t.page in pages]
    out = sys.stdout
    if args.format == "json":
        items = [
            {
                "page": t.page,
                "pages": t.pages,
                "bbox": t.bbox,
                "row_count": t.row_count,
                "col_count": t.col_count,
                "header_rows": t.header_rows,
                "rows": t.extract(),
            }
            for t in tables
        ]
        json.dump(items, out, ensure_ascii=False, indent=1)
        out.write("\n")
        return EXIT_OK
    for n, t in enumerate(tables):
        if n:
            out.write("\n")
        if args.format == "csv":
            out.write("# page %d, table %d\n" % (t.page + 1, n + 1))
            writer = csv.writer(out, lineterminator="\n")
            for row in t.extract():
                writer.writerow(["" if v is None else v for v in row])
        elif args.format == "md":
            out.write(t.to_markdown())
        else:
            out.write(t.to_html())
    return EXIT_OK


def cmd_fields(args):
    doc = _open(args.file, args.password, include_images=False)
    for field in doc.get_form_fields():
        value = field["value"]
        if isinstance(value, list):
            value = ", ".join(value)
        sys.stdout.write("%s\t%s\t%s\n" % (field["name"], field["type"], "" if value is None else value))
    return EXIT_OK


def _save_name(folder, name, taken):
    """A file name in `folder` for an attachment called `name`: its last path component, made
    unique among those taken and the files already there (a numbered suffix), never a path."""
    base = os.path.basename(name.replace("\\", "/")) or "attachment"
    if base in (".", ".."):
        base = "attachment"
    stem, ext = os.path.splitext(base)
    candidate, n = base, 1
    while candidate in taken or os.path.exists(os.path.join(folder, candidate)):
        n += 1
        candidate = "%s-%d%s" % (stem, n, ext)
    taken.add(candidate)
    return os.path.join(folder, candidate)


def cmd_attachments(args):
    doc = _open(args.file, args.password, include_images=False)
    files = doc.embedded_files(data=args.save is not None)
    if args.save is not None:
        os.makedirs(args.save, exist_ok=True)
    taken = set()
    for f in files:
        size = f["size"] if f["size"] is not None else (len(f["data"]) if f.get("data") is not None else "")
        sys.stdout.write("%s\t%s\t%s\t%s\n" % (f["name"], size, f["subtype"], f["description"]))
        if args.save is not None and f["data"] is not None:
            with open(_save_name(args.save, f["filename"] or f["name"], taken), "wb") as out:
                out.write(f["data"])
    return EXIT_OK


def cmd_render(args):
    to_stdout = args.output == "-"
    if not to_stdout and not args.output.lower().endswith(".png"):
        raise UsageError("-o/--output must name a .png file, or be - for standard output")
    if not 1 <= args.dpi <= 2400:
        raise UsageError("--dpi must be between 1 and 2400")
    doc = _open(args.file, args.password, include_images=False)
    if not 1 <= args.page <= len(doc):
        raise UsageError("page %d is not between 1 and %d" % (args.page, len(doc)))
    if to_stdout:
        sys.stdout.buffer.write(doc[args.page - 1].get_pixmap(dpi=args.dpi))
    else:
        doc[args.page - 1].get_pixmap(dpi=args.dpi, output=args.output)
    return EXIT_OK


def _batch_inputs(items, recursive):
    """The PDF files to extract: those named on the command line and those inside named folders
    (in subfolders too when `recursive`). Returns ([(file, output stem)], [(entry, why skipped)]);
    the stem of a file found in a folder keeps its place below that folder, so outputs mirror the
    input folders, and stems that two inputs share get a numbered suffix: nothing is written twice."""
    found, skipped = [], []
    for item in items:
        if not os.path.isdir(item):
            found.append((item, os.path.splitext(os.path.basename(item))[0]))
            continue
        for top, dirs, names in os.walk(item):
            dirs.sort()
            if not recursive:
                skipped += [(os.path.join(top, d), "a folder (--recursive walks it)") for d in dirs]
                dirs[:] = []
            for name in sorted(names):
                path = os.path.join(top, name)
                if not name.lower().endswith(".pdf"):
                    skipped.append((path, "not a .pdf file"))
                elif not os.path.isfile(path):
                    skipped.append((path, "not a regular file"))
                else:
                    found.append((path, os.path.splitext(os.path.relpath(path, item))[0]))
    taken, files = set(), []
    for path, stem in found:
        unique, n = stem, 1
        while os.path.normcase(unique) in taken:
            n += 1
            unique = "%s-%d" % (stem, n)
        taken.add(os.path.normcase(unique))
        files.append((path, unique))
    return files, skipped


def _batch_one(path, target, fmt, password, rotated):
    """Extracts one file into `target` (text, JSON or Markdown); returns None or the reason it
    failed."""
    try:
        doc = _open(path, password, include_images=False, include_rotated=rotated)
        pages = range(len(doc))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            if fmt == "json":
                json.dump(_document_json(doc, path, pages), f, ensure_ascii=False)
            elif fmt == "markdown":
                text = doc.to_markdown()
                f.write(text + "\n" if text else "")
            else:
                f.write(_text(doc, pages))
        return None
    except (ValueError, RuntimeError, OSError) as e:
        return str(e)


# A Parquet row group is written once this many rows or bytes of record batches are waiting. Every
# row group adds to the footer the writer keeps in memory, so they should not be small; the batches
# waiting for one are the memory the command holds.
PARQUET_GROUP_ROWS = 1_000_000
PARQUET_GROUP_BYTES = 16 << 20


def write_parquet(reader, path, on_batch=None):
    """Writes the record batches of `reader` (a pyarrow RecordBatchReader) into the Parquet file
    `path`, gathering them into row groups of PARQUET_GROUP_BYTES (or PARQUET_GROUP_ROWS); calls
    `on_batch(batch)` for each batch as it comes."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    with pq.ParquetWriter(path, reader.schema) as writer:
        waiting, rows, size = [], 0, 0
        for batch in reader:
            if on_batch is not None:
                on_batch(batch)
            waiting.append(batch)
            rows += batch.num_rows
            size += batch.nbytes
            if rows >= PARQUET_GROUP_ROWS or size >= PARQUET_GROUP_BYTES:
                writer.write_table(pa.Table.from_batches(waiting), row_group_size=rows)
                waiting, rows, size = [], 0, 0
        if waiting:
            writer.write_table(pa.Table.from_batches(waiting), row_group_size=rows)


def _batch_parquet(files, args):
    """Every file's rows (extract_arrow) into one Parquet file; a file that cannot be read is a row
    with its error. Returns [(file, reason)] of those files."""
    try:
        import pyarrow as pa
    except ImportError:
        raise UsageError("--format parquet needs pyarrow, which is not installed (pip install pyarrow)")
    from tqdm import tqdm

    options = {"level": args.level, "include_rotated": args.rotated}
    if args.password is not None:
        options["password"] = args.password
    if args.jobs:
        options["prefetch"] = max(1, args.jobs)
    reader = pa.RecordBatchReader.from_stream(quorvane.extract_arrow(files, **options))
    failures = []
    seen = [None]  # the source of the last batch

    def on_batch(batch):
        if batch.num_rows == 0:
            return
        # A batch holds rows of one file; files come in input order.
        source = batch.column("source")[0].as_py()
        if source != seen[0]:
            bar.update(1)
            seen[0] = source
        if batch.column("error").null_count < batch.num_rows:
            for page, error in zip(batch.column("page").to_pylist(), batch.column("error").to_pylist()):
                if page is None and error is not None:
                    failures.append((source, error))

    partial = args.out + ".part"
    bar = tqdm(total=len(files), unit="file", file=sys.stderr, disable=not sys.stderr.isatty())
    try:
        with bar:
            write_parquet(reader, partial, on_batch)
        os.replace(partial, args.out)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    return failures


def _batch_files(files, args):
    """Every (file, stem) into OUT/<stem>.txt or .json, several at once. Returns [(file, reason)]
    of the files that could not be read."""
    from tqdm import tqdm

    os.makedirs(args.out, exist_ok=True)
    failures = []
    ext = {"json": "json", "markdown": "md"}.get(args.format, "txt")
    jobs = max(1, args.jobs or os.cpu_count() or 1)
    # The extraction releases the interpreter lock, so threads run files in parallel.
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {
            pool.submit(
                _batch_one, f, os.path.join(args.out, stem + "." + ext), args.format, args.password, args.rotated
            ): f
            for f, stem in files
        }
        bar = tqdm(total=len(files), unit="file", file=sys.stderr, disable=not sys.stderr.isatty())
        with bar:
            for future in concurrent.futures.as_completed(futures):
                reason = future.result()
                if reason is not None:
                    failures.append((futures[future], reason))
                bar.update(1)
    return failures


def cmd_batch(args):
    files, skipped = _batch_inputs(args.inputs, args.recursive)
    if args.format == "parquet":
        failures = _batch_parquet([f for f, _ in files], args)
    else:
        failures = _batch_files(files, args)
    if skipped:
        sys.stderr.write("quorvane: skipped, not extracted:\n")
        for path, why in skipped:
            sys.stderr.write("  %s: %s\n" % (path, why))
    if failures:
        sys.stderr.write("quorvane: %d of %d files failed:\n" % (len(failures), len(files)))
        for path, reason in sorted(failures):
            sys.stderr.write("  %s: %s\n" % (path, reason))
        return EXIT_UNREADABLE
    return EXIT_OK


# ------------------------------------------------------------------------------------------------
# Arguments


def _parser():
    parser = argparse.ArgumentParser(
        prog="quorvane", description="Extract text, structure, links and pictures from PDF files."
    )
    parser.add_argument("--version", action="version", version="quorvane " + quorvane.__version__)
    sub = parser.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True

    def command(name, func, help, pages=True, text=False):
        p = sub.add_parser(name, help=help, description=help)
        p.set_defaults(func=func)
        p.add_argument("--password", help="password of an encrypted file")
        if text:
            p.add_argument(
                "--rotated", action="store_true", help="keep text drawn turned on the page (left out by default)"
            )
        if pages:
            p.add_argument("-f", "--first", type=int, metavar="N", help="first page (1-based)")
            p.add_argument("-l", "--last", type=int, metavar="N", help="last page (1-based)")
        return p

    p = command("text", cmd_text, "plain text, pages separated by form feeds", text=True)
    p.add_argument("file", metavar="FILE", help="the PDF file, - for standard input")
    p.add_argument("out", metavar="OUT", nargs="?", help="output file, - or absent for standard output")

    p = command("json", cmd_json, "the dictionary output as JSON", text=True)
    p.add_argument("file", metavar="FILE", help="the PDF file, - for standard input")
    p.add_argument("out", metavar="OUT", nargs="?", help="output file, - or absent for standard output")
    p.add_argument("--jsonl", action="store_true", help="one JSON line per page")

    p = command("markdown", cmd_markdown, "Markdown: headings, lists, emphasis, links; furniture left out")
    p.add_argument("file", metavar="FILE", help="the PDF file, - for standard input")
    p.add_argument("out", metavar="OUT", nargs="?", help="output file, - or absent for standard output")
    p.add_argument("--chunks", action="store_true", help="one JSON line per page with its provenance")

    p = command("toc", cmd_toc, "the outline: indented title, tab, page", pages=False)
    p.add_argument("file", metavar="FILE", help="the PDF file, - for standard input")

    p = command("links", cmd_links, "the links: page, tab, kind, tab, target")
    p.add_argument("file", metavar="FILE", help="the PDF file, - for standard input")

    p = command("info", cmd_info, "page count, metadata and flags", pages=False)
    p.add_argument("file", metavar="FILE", help="the PDF file, - for standard input")

    p = command("tables", cmd_tables, "the tables of the pages as CSV, Markdown, HTML or JSON")
    p.add_argument("file", metavar="FILE", help="the PDF file, - for standard input")
    p.add_argument("--format", choices=("csv", "md", "html", "json"), default="csv", help="output format")

    p = command("fields", cmd_fields, "the form fields: name, tab, type, tab, value", pages=False)
    p.add_argument("file", metavar="FILE", help="the PDF file, - for standard input")

    p = command("attachments", cmd_attachments, "the embedded files: name, size, type, description", pages=False)
    p.add_argument("file", metavar="FILE", help="the PDF file, - for standard input")
    p.add_argument("--save", metavar="DIR", help="also write the files into DIR (never over an existing file)")

    p = command("render", cmd_render, "render one page to a PNG file (needs PDFium)", pages=False)
    p.add_argument("file", metavar="FILE", help="the PDF file, - for standard input")
    p.add_argument("-p", "--page", type=int, default=1, metavar="N", help="the page (1-based, default 1)")
    p.add_argument("--dpi", type=int, default=150, help="resolution (default 150)")
    p.add_argument("-o", "--output", required=True, metavar="OUT.png", help="the PNG file to write, - for standard output")

    p = command("batch", cmd_batch, "extract many files into a folder or one Parquet file", pages=False, text=True)
    p.add_argument("inputs", metavar="DIR|FILE", nargs="+", help="PDF files, or folders of them")
    p.add_argument(
        "--out", required=True, metavar="DIR|FILE", help="folder for the results (the file with --format parquet)"
    )
    p.add_argument("--jobs", type=int, metavar="N", help="files extracted at once (default: CPUs)")
    p.add_argument("--recursive", action="store_true", help="also the PDF files in subfolders of a folder")
    p.add_argument(
        "--format", choices=("text", "json", "markdown", "parquet"), default="text", help="output format"
    )
    p.add_argument(
        "--level",
        choices=("page", "span", "markdown"),
        default="page",
        help="rows of --format parquet: per page, per span, or per page with its Markdown",
    )
    return parser


def _parse(argv):
    """The arguments of one command. Options and operands may come in any order
    (`quorvane text a.pdf -f 2 out.txt`), which needs each command's own parser."""
    parser = _parser()
    argv = sys.argv[1:] if argv is None else list(argv)
    commands = next(a for a in parser._actions if isinstance(a, argparse._SubParsersAction)).choices
    if not argv or argv[0] not in commands:
        return parser.parse_args(argv)  # --version, --help, or a usage error
    args = commands[argv[0]].parse_intermixed_args(argv[1:])
    args.command = argv[0]
    return args


def main(argv=None):
    args = _parse(argv)
    try:
        try:
            status = args.func(args)
        except UsageError as e:
            sys.stderr.write("quorvane %s: %s\n" % (args.command, e))
            status = EXIT_USAGE
        except (ValueError, RuntimeError, OSError) as e:
            if isinstance(e, BrokenPipeError):
                raise
            sys.stderr.write("quorvane: %s: %s\n" % (getattr(args, "file", args.command), e))
            status = EXIT_PASSWORD if _is_password_error(e) else EXIT_UNREADABLE
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader went away (`quorvane text big.pdf | head`): stop quietly. Standard output is
        # pointed at /dev/null so that the interpreter's final flush cannot fail again.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_OK
    return status


if __name__ == "__main__":
    sys.exit(main())
