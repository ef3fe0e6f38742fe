// Argument conversion for the module's functions and methods: every refused value raises an error
// whose message starts with "argument 'NAME': ".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "py_support.hpp"
#include "quorvane/document.hpp"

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
// A password: None (absent) or a str, as UTF-8 bytes; None leaves *out empty.
bool arg_password(PyObject* o, const char* name, std::string* out);
// A str naming a file (see arg_str).
bool arg_path(PyObject* o, const char* name, std::string* out);
// The frame of the boxes a call returns: "pdf" (user space, y up; also for None) or "top-left"
// (the displayed page, y down); sets *top_left.
bool arg_coordinates(PyObject* o, const char* name, bool* top_left);
// A file name to write: a str or an os.PathLike (whose str or bytes path is taken).
bool arg_fspath(PyObject* o, const char* name, std::string* out);

// A document to read: a file to map, or bytes already in memory.
struct SourceArg {
  std::optional<std::string> path;  // set for a path; the file is mapped when the work runs
  qc::MappedFile bytes;             // otherwise the bytes, which keep their Python object alive
  // The path as given, else "<bytes>": labels messages such as rendering errors.
  std::string name() const { return path ? *path : std::string("<bytes>"); }
  // The bytes of the document: the file mapped now, or the bytes in hand.
  qc::Result<qc::MappedFile> open() const {
    if (path) return qc::MappedFile::open(*path);
    return bytes;
  }
};

// A document input: str or os.PathLike (a path), bytes (used in place, no copy), bytearray or
// memoryview (copied, since they may change later), or a binary file object (read once, from its
// current position).
bool arg_source(PyObject* o, const char* name, SourceArg* out);
// A sequence of document inputs; a single str or bytes-like object is refused.
bool arg_sources(PyObject* o, const char* name, std::vector<SourceArg>* out);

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
