// Argument conversion for the module's functions and methods: every refused value raises an error
// whose message starts with "argument 'NAME': ".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "py_support.hpp"

namespace quorvane_py {

// A bool (an int such as 1 is refused); a numpy boolean scalar counts through its truth value.
// Absent (null) keeps the default in *out.
bool arg_bool(PyObject* o, const char* name, bool* out);
// An int from 0 to `max`: negative or larger values raise OverflowError.
bool arg_unsigned(PyObject* o, const char* name, unsigned long long max, unsigned long long* out);
// Any object with __index__, as a signed 64-bit integer.
bool arg_i64(PyObject* o, const char* name, long long* out);
// A str as UTF-8 bytes.
bool arg_str(PyObject* o, const char* name, std::string* out, bool is_path = false);
// A str naming a file (see arg_str).
bool arg_path(PyObject* o, const char* name, std::string* out);
// A list or tuple (any sequence) of str; a single str is refused.
bool arg_paths(PyObject* o, const char* name, std::vector<std::string>* out);

// PyArg_ParseTupleAndKeywords takes one output pointer per parameter; this spreads an array.
template <std::size_t... I>
bool parse_spread(PyObject* args, PyObject* kwargs, const char* format, const char** names,
                  PyObject** s, std::index_sequence<I...>) {
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), &s[I]...) !=
         0;
}

// Splits positional and keyword arguments into one slot per parameter (null when absent). Missing,
// surplus and duplicated arguments raise the interpreter's own TypeError.
template <std::size_t N>
bool parse_args(PyObject* args, PyObject* kwargs, const char* format, const char* (&names)[N],
                PyObject* (&slots)[N - 1]) {
  for (auto& s : slots) s = nullptr;
  return parse_spread(args, kwargs, format, names, slots, std::make_index_sequence<N - 1>{});
}

}  // namespace quorvane_py
