// Markdown of pages and documents: the binding hands over what the core's conversion writes.
#pragma once

#include "py_support.hpp"

namespace quorvane_py {

// page.get_text("markdown"): the page's Markdown in the frame of its whole document.
PyObject* page_markdown_text(PyObject* page);
// doc.to_markdown(pages=None, page_chunks=False, keep_furniture=False, images=None, image_dir=None)
PyObject* document_to_markdown(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace quorvane_py
