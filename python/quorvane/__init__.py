"""Quorvane — high-performance PDF text and image extraction."""

from . import quorvane as _native
from .quorvane import (
    extract,
    extract_many,
    extract_arrow,
    extract_links,
    open,
    set_log_level,
    ArrowRows,
    Document,
    Page,
    PdfError,
    PasswordError,
    UnsupportedError,
    LimitError,
    FileNotFound,
    PermissionDenied,
    ReadError,
    __version__,
)

from ._tables import Table, TableCell, document_find_tables, page_find_tables

Page.find_tables = page_find_tables  # type: ignore[attr-defined]
Document.find_tables = document_find_tables  # type: ignore[attr-defined]
del page_find_tables, document_find_tables

__doc__ = _native.__doc__
__all__ = [
    "extract",
    "extract_many",
    "extract_arrow",
    "extract_links",
    "open",
    "set_log_level",
    "ArrowRows",
    "Document",
    "Page",
    "Table",
    "TableCell",
    "PdfError",
    "PasswordError",
    "UnsupportedError",
    "LimitError",
    "FileNotFound",
    "PermissionDenied",
    "ReadError",
    "__version__",
]
