"""Quorvane — high-performance PDF text and image extraction."""

from types import TracebackType
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Type, Union

__version__: str

# Dictionaries produced by the module; keys are listed in the order they appear.
# Span: bbox, text, font, size, color, flags.  Line: bbox, spans.
# Block (extract): type=0, page, bbox, lines.  Block (get_text "dict"): type=0, bbox, number, lines.
# Image: bbox, width, height, bpc, colorspace, xref, ext, image (+ type=1 in get_text "dict").
# Page info: page, is_scanned, diagnostics.  Diagnostics: rotated_char_count, type3_char_count,
# undecoded_byte_count, out_of_page_char_count, inline_image_count.
# Link: kind, from, bbox, page, uri, to, to_point, name, file, remote_page.
Span = Dict[str, Any]
Line = Dict[str, Any]
Block = Dict[str, Any]
ImageInfo = Dict[str, Any]
PageInfo = Dict[str, Any]
LinkInfo = Dict[str, Any]
TocEntry = Union[List[Any], Dict[str, Any]]
BlockTuple = Tuple[float, float, float, float, str, int, int]

def extract(
    path: str,
    page_parallel: bool = True,
    include_images: bool = True,
    gpu: bool = False,
    batch_size: int = 50,
    with_page_info: bool = False,
    include_rotated: bool = False,
) -> List[List[Dict[str, Any]]]:
    """Extract text blocks and images from one PDF file: [blocks, images] or, with
    with_page_info=True, [blocks, images, pages]."""
    ...

def extract_many(
    paths: Sequence[str],
    file_parallel: bool = True,
    page_parallel: bool = False,
    include_images: bool = False,
    gpu: bool = False,
    batch_size: int = 50,
    with_page_info: bool = False,
    include_rotated: bool = False,
) -> List[List[Any]]:
    """Batch extraction over several files with file-level parallelism: one [path, payload] pair
    per path; payload is what extract() returns, or [] for a file that failed."""
    ...

def extract_links(path: str) -> List[LinkInfo]:
    """Extract hyperlinks from a PDF file."""
    ...

def open(
    path: str, include_images: bool = True, include_rotated: bool = False, render_only: bool = False
) -> "Document":
    """Open a PDF, extract all pages eagerly and return a Document."""
    ...

def set_log_level(level: str = "off") -> None:
    """Configure the core library's log output ("error", "warn", "info", "debug", "trace", "off")."""
    ...

class Document:
    """A parsed PDF document with all pages extracted on open."""

    def __init__(
        self,
        path: str,
        include_images: bool = True,
        include_rotated: bool = False,
        render_only: bool = False,
    ) -> None: ...
    def __len__(self) -> int: ...
    def __getitem__(self, idx: int) -> "Page": ...
    def __iter__(self) -> Iterator["Page"]: ...
    @property
    def page_count(self) -> int: ...
    @property
    def metadata(self) -> Dict[str, Optional[str]]: ...
    @property
    def is_encrypted(self) -> bool: ...
    @property
    def is_linearized(self) -> bool: ...
    def get_toc(self, simple: bool = True) -> List[TocEntry]: ...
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
    def rect(self) -> List[float]: ...
    @property
    def bbox(self) -> List[float]:
        """Alias of rect."""
        ...
    @property
    def rotation(self) -> int:
        """The page's /Rotate in degrees (0, 90, 180 or 270)."""
        ...
    @property
    def is_scanned(self) -> bool: ...
    @property
    def diagnostics(self) -> Dict[str, int]: ...
    def get_text(self, mode: str = "dict") -> Union[Dict[str, List[Block]], str, List[BlockTuple]]: ...
    def get_images(self) -> List[ImageInfo]: ...
    def get_links(self) -> List[LinkInfo]: ...
    def get_pixmap(self, dpi: int = 150, output: Optional[str] = None) -> bytes: ...
