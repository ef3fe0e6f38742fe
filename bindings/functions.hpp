// The module-level functions: extract, extract_many, extract_links, open, set_log_level and the
// benchmark helper _extract_timed.
#pragma once

#include "py_support.hpp"

namespace quorvane_py {

extern PyMethodDef kModuleMethods[];
extern PyMethodDef kTimedMethod;

}  // namespace quorvane_py
