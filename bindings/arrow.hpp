// extract_arrow and the ArrowRows class it returns (rows as Arrow record batches).
#pragma once

#include "py_support.hpp"

namespace quorvane_py {

// The class, made from kArrowRowsSpec when the module is imported.
extern PyObject* g_arrow_rows_type;
extern PyType_Spec kArrowRowsSpec;

PyObject* fn_extract_arrow(PyObject*, PyObject* args, PyObject* kwargs);

}  // namespace quorvane_py
