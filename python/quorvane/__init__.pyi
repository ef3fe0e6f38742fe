"""Quorvane — high-performance PDF text and image extraction."""

import os
from types import TracebackType
from typing import (
    Any,
    Dict,
    Iterable,
    Iterator,
    List,
    Literal,
    Optional,
    Protocol,
    Sequence,
    Tuple,
    Type,
    TypedDict,
    Union,
    overload,
)

__version__: str

class _Readable(Protocol):
    """A binary file object: read() gives the rest of the file as bytes."""

    def read(self) -> bytes: ...

# Every way to give a document: a path, the bytes themselves, or a binary file object.
Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, _Readable]

Rect = List[float]

class SpanDict(TypedDict):
    bbox: Rect
    text: str
    font: str
    size: float
    color: int
    flags: int

# A rectangle given to a call: any four numbers (x0, y0, x1, y1).
RectLike = Union[Sequence[float], Tuple[float, float, float, float]]

class CharDict(TypedDict):
    """One character of get_text("chars")."""

    c: str
    bbox: Rect
    origin: List[float]
    angle: float
    font: str
    size: float
    color: int
    flags: int
    block: int
    line: int
    span: int

class WidgetDict(TypedDict):
    page: Optional[int]
    rect: Rect

FormFieldDict = TypedDict(
    "FormFieldDict",
    {
        "name": str,
        "type": Literal["text", "checkbox", "radio", "choice", "signature", "button", "unknown"],
        "value": Union[str, List[str], None],
        "default": Optional[str],
        "options": List[str],
        "read_only": bool,
        "required": bool,
        "password": bool,
        "widgets": List[WidgetDict],
    },
)

class _EmbeddedFileBase(TypedDict):
    name: str
    filename: str
    description: str
    size: Optional[int]
    subtype: str
    creationDate: Optional[str]
    modDate: Optional[str]
    page: Optional[int]

class EmbeddedFileDict(_EmbeddedFileBase, total=False):
    data: Optional[bytes]  # with embedded_files(data=True)

class AnnotationDict(TypedDict):
    type: str
    rect: Rect
    contents: str
    author: str
    creationDate: Optional[str]
    modDate: Optional[str]
    text: Optional[str]

class LineDict(TypedDict):
    bbox: Rect
    spans: List[SpanDict]

class BlockDict(TypedDict):
    """A text block of extract(): the page index is "page"."""

    type: Literal[0]
    page: int
    bbox: Rect
    lines: List[LineDict]

class TextBlockDict(TypedDict):
    """A text block of get_text("dict"): the page index is "number"."""

    type: Literal[0]
    bbox: Rect
    number: int
    lines: List[LineDict]

class _ImageFields(TypedDict):
    bbox: Rect
    width: int
    height: int
    bpc: int
    colorspace: str
    xref: int
    ext: str
    image: Optional[bytes]

class ImageDict(_ImageFields, total=False):
    inline: bool  # present (True) for an image drawn inline in the content; its xref is 0

class ImageBlockDict(ImageDict):
    """An image block of get_text("dict")."""

    type: Literal[1]

class TextDict(TypedDict):
    blocks: List[Union[TextBlockDict, ImageBlockDict]]

class DiagnosticsDict(TypedDict):
    rotated_char_count: int
    type3_char_count: int
    undecoded_byte_count: int
    out_of_page_char_count: int
    inline_image_count: int
    overprinted_char_count: int
    hidden_char_count: int
    warnings: List[str]
    error: Optional[str]

class PageInfoDict(TypedDict):
    page: int
    is_scanned: bool
    diagnostics: DiagnosticsDict

# "from" is a keyword, hence the functional form.
LinkDict = TypedDict(
    "LinkDict",
    {
        "kind": str,
        "from": Rect,
        "bbox": Rect,
        "page": int,
        "uri": Optional[str],
        "to": Optional[int],
        "to_point": Optional[List[float]],
        "name": Optional[str],
        "file": Optional[str],
        "remote_page": Optional[int],
    },
)

class TocDict(TypedDict):
    level: int
    title: str
    page: int
    page0: Optional[int]
    kind: str
    uri: Optional[str]
    to_point: Optional[List[float]]
    name: Optional[str]

MetadataDict = TypedDict(
    "MetadataDict",
    {
        "title": Optional[str],
        "author": Optional[str],
        "subject": Optional[str],
        "keywords": Optional[str],
        "creator": Optional[str],
        "producer": Optional[str],
        "creationDate": Optional[str],
        "modDate": Optional[str],
        "format": str,
        "encryption": Optional[str],
        "size": None,
    },
)

class MarkdownHeadingDict(TypedDict):
    level: int
    text: str

class MarkdownHeadingsDict(TypedDict):
    section: List[MarkdownHeadingDict]
    on_page: List[MarkdownHeadingDict]

class MarkdownTablesDict(TypedDict):
    count: int
    boxes: List[Rect]

class MarkdownImageDict(TypedDict):
    name: str
    bbox: Rect

class MarkdownChunkDict(TypedDict):
    page: int
    text: str
    headings: MarkdownHeadingsDict
    tables: MarkdownTablesDict
    links: List[LinkDict]
    images: List[MarkdownImageDict]
    furniture: List[str]

# (x0, y0, x1, y1, text, block_no, block_type)
BlockTuple = Tuple[float, float, float, float, str, int, int]
# (x0, y0, x1, y1, word, block_no, line_no, word_no)
WordTuple = Tuple[float, float, float, float, str, int, int, int]
# [level, title, page]
TocEntry = List[Union[int, str]]

class PdfError(ValueError):
    """A PDF file could not be read."""

class PasswordError(PdfError):
    """An encrypted PDF needs a password, or the password given is wrong."""

class UnsupportedError(PdfError):
    """The PDF uses a feature quorvane does not support."""

class LimitError(PdfError):
    """Reading the PDF met one of quorvane's bounds on hostile input."""

class FileNotFound(FileNotFoundError, PdfError):
    """The file does not exist."""

class PermissionDenied(PermissionError, PdfError):
    """The file may not be read."""

class ReadError(OSError, PdfError):
    """The file could not be opened or mapped."""

class IsADirectory(IsADirectoryError, PdfError):
    """The path names a directory."""

def extract(
    path: Source,
    page_parallel: bool = True,
    include_images: bool = True,
    gpu: bool = False,
    batch_size: int = 50,
    with_page_info: bool = False,
    include_rotated: bool = False,
    *,
    password: Optional[str] = None,
    include_inline_images: bool = True,
    tables: bool = False,
    coordinates: Literal["pdf", "top-left"] = "pdf",
) -> List[List[Any]]:
    """Extract text blocks and images from one PDF: [blocks, images] (lists of BlockDict and
    ImageDict) or, with with_page_info=True, [blocks, images, pages] (PageInfoDict). With
    tables=True each page's tables follow its text blocks as TableBlockDict ("type" 2) and their
    text is left out of the text blocks."""
    ...

def extract_many(
    paths: Sequence[Source],
    file_parallel: bool = True,
    page_parallel: bool = False,
    include_images: bool = False,
    gpu: bool = False,
    batch_size: int = 50,
    with_page_info: bool = False,
    include_rotated: bool = False,
    *,
    with_errors: bool = False,
    password: Optional[str] = None,
    include_inline_images: bool = True,
    coordinates: Literal["pdf", "top-left"] = "pdf",
) -> List[List[Any]]:
    """Batch extraction with file-level parallelism: one [source, payload] pair per document;
    payload is what extract() returns, or [] for a document that failed (its error text with
    with_errors=True)."""
    ...

class ArrowRows:
    """Rows of extract_arrow as a stream of Arrow record batches (the Arrow PyCapsule
    interface): pyarrow.table(rows), polars.DataFrame(rows) and DuckDB read them. Every read
    extracts the sources again."""

    @property
    def level(self) -> str: ...
    def __arrow_c_stream__(self, requested_schema: Optional[object] = None) -> object: ...

def extract_arrow(
    sources: Union[Source, Iterable[Source]],
    level: Literal["page", "span", "markdown"] = "page",
    *,
    names: Optional[Union[str, Sequence[str]]] = None,
    batch_pages: int = 100,
    page_parallel: bool = True,
    prefetch: Optional[int] = None,
    include_rotated: bool = False,
    password: Optional[str] = None,
) -> ArrowRows:
    """Rows of one document or many as Arrow record batches built by the core: one row per page
    (level "page") or per span (level "span"); a document that cannot be read gives one row with
    its error."""
    ...

def extract_links(path: Source, *, password: Optional[str] = None) -> List[LinkDict]:
    """Extract hyperlinks from a PDF."""
    ...

def open(
    path: Source,
    include_images: bool = True,
    include_rotated: bool = False,
    render_only: bool = False,
    *,
    password: Optional[str] = None,
    include_inline_images: bool = True,
    lazy: bool = False,
    coordinates: Literal["pdf", "top-left"] = "pdf",
) -> "Document":
    """Open a PDF, extract all pages eagerly (lazy=True: each when first used) and return a
    Document."""
    ...

def iter_pages(
    src: Source,
    include_images: bool = True,
    include_rotated: bool = False,
    *,
    password: Optional[str] = None,
) -> Iterator["Page"]:
    """The pages of one document, each extracted when its turn comes."""
    ...

def iter_extract(
    sources: Iterable[Source],
    *,
    ordered: bool = False,
    jobs: Optional[int] = None,
    page_parallel: bool = False,
    include_images: bool = True,
    include_rotated: bool = False,
    with_page_info: bool = False,
    password: Optional[str] = None,
) -> Iterator[Tuple[Source, Union[List[List[Any]], Exception]]]:
    """(source, extract() result or the exception it raised) as files finish."""
    ...

def set_log_level(level: str = "off") -> None:
    """Set the level of the core library's log ("error", "warn", "info", "debug", "trace", "off");
    may be called again to change it."""
    ...

class DrawingDict(TypedDict):
    type: str  # "s", "f" or "fs"
    rect: Tuple[float, float, float, float]
    width: Optional[float]
    color: Optional[int]
    fill: Optional[int]
    even_odd: bool
    clip: Optional[Tuple[float, float, float, float]]
    items: List[Tuple[Any, ...]]

class TableCellDict(TypedDict):
    bbox: Tuple[float, float, float, float]
    row: int
    col: int
    rowspan: int
    colspan: int
    text: str
    page: int

class TableBlockDict(TypedDict):
    type: int  # 2
    page: int
    pages: List[int]
    bbox: Tuple[float, float, float, float]
    row_count: int
    col_count: int
    header_rows: int
    cells: List[TableCellDict]

class TableCell:
    bbox: Tuple[float, float, float, float]
    row: int
    col: int
    rowspan: int
    colspan: int
    text: str
    page: int

class Table:
    bbox: Tuple[float, float, float, float]
    page: int
    pages: List[int]
    row_count: int
    col_count: int
    header_rows: int
    cells: List[TableCell]
    def extract(self) -> List[List[Optional[str]]]: ...
    def to_markdown(self) -> str: ...
    def to_html(self) -> str: ...
    def to_pandas(self) -> Any: ...

class Document:
    """A parsed PDF document with all pages extracted on open."""

    def __init__(
        self,
        path: Source,
        include_images: bool = True,
        include_rotated: bool = False,
        render_only: bool = False,
        *,
        password: Optional[str] = None,
        include_inline_images: bool = True,
        lazy: bool = False,
        coordinates: Literal["pdf", "top-left"] = "pdf",
    ) -> None: ...
    def __len__(self) -> int: ...
    def load_page(self, idx: int) -> "Page": ...
    def get_form_fields(self) -> List[FormFieldDict]: ...
    def embedded_files(self, data: bool = False) -> List[EmbeddedFileDict]: ...
    @property
    def xmp_metadata(self) -> Optional[str]: ...
    def _cache_info(self) -> Optional[Dict[str, int]]: ...
    @overload
    def __getitem__(self, idx: int) -> "Page": ...
    @overload
    def __getitem__(self, idx: slice) -> List["Page"]: ...
    def __iter__(self) -> Iterator["Page"]: ...
    @property
    def page_count(self) -> int: ...
    @property
    def metadata(self) -> MetadataDict: ...
    @property
    def page_labels(self) -> List[str]:
        """One label per page as the document names them; [] when it gives none."""
    @property
    def is_encrypted(self) -> bool: ...
    @property
    def is_linearized(self) -> bool: ...
    @property
    def warnings(self) -> List[str]:
        """What was repaired, skipped or cut short; a page's start with "page N: "."""
        ...
    @property
    def repaired(self) -> bool:
        """True when the cross-reference data was rebuilt by scanning the file."""
        ...
    @overload
    def get_toc(self, simple: Literal[True] = ...) -> List[TocEntry]: ...
    @overload
    def get_toc(self, simple: Literal[False]) -> List[TocDict]: ...
    @overload
    def get_toc(self, simple: bool) -> Union[List[TocEntry], List[TocDict]]: ...
    @overload
    def to_markdown(
        self,
        pages: Optional[Iterable[int]] = ...,
        page_chunks: Literal[False] = ...,
        keep_furniture: bool = ...,
        images: Optional[Literal["refs"]] = ...,
        image_dir: Optional[Union[str, "os.PathLike[str]"]] = ...,
    ) -> str: ...
    @overload
    def to_markdown(
        self,
        pages: Optional[Iterable[int]],
        page_chunks: Literal[True],
        keep_furniture: bool = ...,
        images: Optional[Literal["refs"]] = ...,
        image_dir: Optional[Union[str, "os.PathLike[str]"]] = ...,
    ) -> List[MarkdownChunkDict]: ...
    @overload
    def to_markdown(
        self,
        *,
        page_chunks: Literal[True],
        keep_furniture: bool = ...,
        images: Optional[Literal["refs"]] = ...,
        image_dir: Optional[Union[str, "os.PathLike[str]"]] = ...,
    ) -> List[MarkdownChunkDict]: ...
    def find_tables(self, strategy: str = "auto") -> List[Table]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Document": ...
    def __exit__(
        self,
        _exc_type: Optional[Type[BaseException]],
        _exc_val: Optional[BaseException],
        _tb: Optional[TracebackType],
    ) -> None: ...

class Page:
    """One page of a Document, returned by indexing a document."""

    @property
    def number(self) -> int:
        """The 0-based page index."""
        ...
    @property
    def label(self) -> Optional[str]:
        """The page's label ("iv", "12", "A-3"); None when the document gives no labels."""
    @property
    def rect(self) -> Rect: ...
    @property
    def bbox(self) -> Rect:
        """Alias of rect."""
        ...
    @property
    def rotation(self) -> int:
        """The page's /Rotate in degrees (0, 90, 180 or 270)."""
        ...
    @property
    def is_scanned(self) -> bool: ...
    @property
    def diagnostics(self) -> DiagnosticsDict: ...
    @overload
    def get_text(self, mode: Literal["dict"] = ..., *, clip: Optional[RectLike] = None, order: Literal["reading", "stream"] = "reading", expand_ligatures: bool = False, dehyphenate: bool = False) -> TextDict: ...
    @overload
    def get_text(self, mode: Literal["text"], *, clip: Optional[RectLike] = None, order: Literal["reading", "stream"] = "reading", expand_ligatures: bool = False, dehyphenate: bool = False) -> str: ...
    @overload
    def get_text(self, mode: Literal["blocks"], *, clip: Optional[RectLike] = None, order: Literal["reading", "stream"] = "reading", expand_ligatures: bool = False, dehyphenate: bool = False) -> List[BlockTuple]: ...
    @overload
    def get_text(self, mode: Literal["words"], *, clip: Optional[RectLike] = None, order: Literal["reading", "stream"] = "reading", expand_ligatures: bool = False, dehyphenate: bool = False) -> List[WordTuple]: ...
    @overload
    def get_text(self, mode: Literal["markdown"], *, clip: Optional[RectLike] = None, order: Literal["reading", "stream"] = "reading", expand_ligatures: bool = False, dehyphenate: bool = False) -> str: ...
    @overload
    def get_text(self, mode: Literal["chars"], *, clip: Optional[RectLike] = None, order: Literal["reading", "stream"] = "reading", expand_ligatures: bool = False, dehyphenate: bool = False) -> List[CharDict]: ...
    @overload
    def get_text(
        self, mode: str, *, clip: Optional[RectLike] = None, order: Literal["reading", "stream"] = "reading", expand_ligatures: bool = False, dehyphenate: bool = False
    ) -> Union[TextDict, str, List[BlockTuple], List[WordTuple], List[CharDict]]: ...
    def search_for(self, text: str, ignore_case: bool = True, *, clip: Optional[RectLike] = None) -> List[Rect]:
        """One box per line a match touches, matches in reading order."""
    def get_images(self) -> List[ImageDict]: ...
    def get_annotations(self) -> List[AnnotationDict]: ...
    def get_links(self) -> List[LinkDict]: ...
    def get_drawings(self) -> List[DrawingDict]: ...
    def find_tables(
        self, strategy: str = "auto", clip: Optional[Sequence[float]] = None
    ) -> List[Table]: ...
    def get_pixmap(self, dpi: int = 150, output: Union[str, "os.PathLike[str]", None] = None) -> bytes: ...
