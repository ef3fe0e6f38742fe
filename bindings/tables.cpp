// Definitions of the conversions declared in tables.hpp.
#include "tables.hpp"

#include <string>

#include "args.hpp"

namespace quorvane_py {

namespace {

PyObject* point(double x, double y) { return Py_BuildValue("(dd)", x, y); }

// Reads v[0] to v[3] as x0, y0, x1, y1 and returns them as a tuple of four floats.
PyObject* box_tuple(const double* v) { return Py_BuildValue("(dddd)", v[0], v[1], v[2], v[3]); }

PyObject* item_tuple(const qc::PathItem& item) {
  // The number of values used from v depends on the kind: a line reads four as two points, a
  // rectangle reads four as one box, and a curve reads eight as four points. A kind not listed
  // gives None.
  const double* v = item.v.data();
  switch (item.kind) {
    case qc::PathItem::Kind::Line: {
      Ref p1(point(v[0], v[1])), p2(point(v[2], v[3]));
      if (!p1 || !p2) return nullptr;
      return Py_BuildValue("(sOO)", "l", p1.get(), p2.get());
    }
    case qc::PathItem::Kind::Rect: {
      Ref r(box_tuple(v));
      if (!r) return nullptr;
      return Py_BuildValue("(sO)", "re", r.get());
    }
    case qc::PathItem::Kind::Curve: {
      Ref p1(point(v[0], v[1])), p2(point(v[2], v[3])), p3(point(v[4], v[5])),
          p4(point(v[6], v[7]));
      if (!p1 || !p2 || !p3 || !p4) return nullptr;
      return Py_BuildValue("(sOOOO)", "c", p1.get(), p2.get(), p3.get(), p4.get());
    }
  }
  return none_ref();
}

// Like dict_put, but with a plain C string key. It drops the value's reference whether or not the
// store succeeds, so a chain of calls leaks nothing.
bool put(PyObject* d, const char* key, PyObject* value) {
  if (!value) return false;
  const int rc = PyDict_SetItemString(d, key, value);
  Py_DECREF(value);
  return rc == 0;
}

PyObject* drawing_dict(const qc::Drawing& dr) {
  Ref d(PyDict_New());
  if (!d) return nullptr;
  const bool stroke = (dr.paint & qc::Drawing::kStroke) != 0;
  const bool fill = (dr.paint & qc::Drawing::kFill) != 0;
  // When only fill is set the type is "f", when both are set it is "fs", and in every other case,
  // including when no flag is set, it is "s".
  const char* type = stroke && fill ? "fs" : fill ? "f" : "s";
  // Any side of the clip tighter than ±kUnbounded counts as clipped. For example, {-U, -U, U, U}
  // with U = kUnbounded gives a clip of None, while a finite x1 gives the whole box.
  const bool clipped = dr.clip[0] > -qc::GraphicsState::kUnbounded ||
                       dr.clip[1] > -qc::GraphicsState::kUnbounded ||
                       dr.clip[2] < qc::GraphicsState::kUnbounded ||
                       dr.clip[3] < qc::GraphicsState::kUnbounded;
  // The item tuples are built before any dictionary entry, so a failure here returns null without
  // a half-filled dictionary reaching the caller.
  Ref items(PyList_New(static_cast<Py_ssize_t>(dr.items.size())));
  if (!items) return nullptr;
  for (std::size_t i = 0; i < dr.items.size(); ++i)
    if (!list_put(items.get(), static_cast<Py_ssize_t>(i), item_tuple(dr.items[i])))
      return nullptr;
  if (!put(d.get(), "type", PyUnicode_FromString(type)) ||
      !put(d.get(), "rect", box_tuple(dr.bbox.data())) ||
      !put(d.get(), "width", stroke ? PyFloat_FromDouble(dr.width) : none_ref()) ||
      !put(d.get(), "color", stroke ? PyLong_FromUnsignedLong(dr.stroke_color) : none_ref()) ||
      !put(d.get(), "fill", fill ? PyLong_FromUnsignedLong(dr.fill_color) : none_ref()) ||
      !put(d.get(), "even_odd", bool_ref(dr.even_odd)) ||
      !put(d.get(), "clip", clipped ? box_tuple(dr.clip.data()) : none_ref()) ||
      !put(d.get(), "items", items.release()))
    return nullptr;
  return d.release();
}

PyObject* cell_dict(const qc::TableCell& c) {
  Ref d(PyDict_New());
  if (!d) return nullptr;
  if (!put(d.get(), "bbox", box_tuple(c.bbox.data())) ||
      !put(d.get(), "row", PyLong_FromUnsignedLong(c.row)) ||
      !put(d.get(), "col", PyLong_FromUnsignedLong(c.col)) ||
      !put(d.get(), "rowspan", PyLong_FromUnsignedLong(c.rowspan)) ||
      !put(d.get(), "colspan", PyLong_FromUnsignedLong(c.colspan)) ||
      !put(d.get(), "text", text(c.text)) || !put(d.get(), "page", PyLong_FromUnsignedLong(c.page)))
    return nullptr;
  return d.release();
}

}  // namespace

PyObject* table_dict(const qc::Table& t, bool as_block) {
  Ref d(PyDict_New());
  if (!d) return nullptr;
  // With as_block, "type" is inserted before the other keys, so it is the first key in dict order.
  if (as_block && !put(d.get(), "type", PyLong_FromLong(2))) return nullptr;
  Ref pages(PyList_New(static_cast<Py_ssize_t>(t.pages.size())));
  Ref cells(PyList_New(static_cast<Py_ssize_t>(t.cells.size())));
  if (!pages || !cells) return nullptr;
  for (std::size_t i = 0; i < t.pages.size(); ++i)
    if (!list_put(pages.get(), static_cast<Py_ssize_t>(i), PyLong_FromUnsignedLong(t.pages[i])))
      return nullptr;
  for (std::size_t i = 0; i < t.cells.size(); ++i)
    if (!list_put(cells.get(), static_cast<Py_ssize_t>(i), cell_dict(t.cells[i]))) return nullptr;
  // Each put runs only if the previous one succeeded, and release() moves each list's reference
  // into the dictionary because put drops the value's reference.
  if (!put(d.get(), "page", PyLong_FromUnsignedLong(t.page)) ||
      !put(d.get(), "pages", pages.release()) || !put(d.get(), "bbox", box_tuple(t.bbox.data())) ||
      !put(d.get(), "row_count", PyLong_FromUnsignedLong(t.row_count)) ||
      !put(d.get(), "col_count", PyLong_FromUnsignedLong(t.col_count)) ||
      !put(d.get(), "header_rows", PyLong_FromUnsignedLong(t.header_rows)) ||
      !put(d.get(), "cells", cells.release()))
    return nullptr;
  return d.release();
}

PyObject* tables_list(const std::vector<qc::Table>& tables) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(tables.size())));
  if (!list) return nullptr;
  // Tables listed on their own carry no "type" entry.
  for (std::size_t i = 0; i < tables.size(); ++i)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), table_dict(tables[i], false)))
      return nullptr;
  return list.release();
}

bool arg_strategy(PyObject* value, qc::TableStrategy* out) {
  // The string starts as "auto" before arg_str runs.
  std::string s = "auto";
  if (!arg_str(value, "strategy", &s)) return false;
  if (s == "auto") *out = qc::TableStrategy::Auto;
  else if (s == "lines") *out = qc::TableStrategy::Lines;
  else if (s == "text") *out = qc::TableStrategy::Text;
  else {
    PyErr_SetString(PyExc_ValueError,
                    "argument 'strategy': expected 'auto', 'lines' or 'text'");
    return false;
  }
  return true;
}

bool arg_clip(PyObject* value, std::optional<qc::Rect>* out) {
  // A missing argument or None returns true with *out left unchanged.
  if (!value || value == Py_None) return true;
  // A string is a sequence too, so it is rejected explicitly. If PySequence_Size fails it returns
  // -1, which fails the length test, and that error is cleared and replaced by the TypeError.
  if (!PySequence_Check(value) || PyUnicode_Check(value) || PySequence_Size(value) != 4) {
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, "argument 'clip': expected None or four numbers");
    return false;
  }
  qc::Rect r{};
  for (Py_ssize_t i = 0; i < 4; ++i) {
    Ref item(PySequence_GetItem(value, i));
    if (!item) return false;
    // PyFloat_AsDouble accepts ints and any object with __float__, so (0, 0, 612, 792) gives r =
    // {0, 0, 612, 792}. A failed conversion is replaced by the same TypeError as a wrong shape.
    r[static_cast<std::size_t>(i)] = PyFloat_AsDouble(item.get());
    if (PyErr_Occurred()) {
      PyErr_Clear();
      PyErr_SetString(PyExc_TypeError, "argument 'clip': expected None or four numbers");
      return false;
    }
  }
  *out = r;
  return true;
}

PyObject* drawings_list(const std::vector<qc::Drawing>& drawings) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(drawings.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < drawings.size(); ++i)
    if (!list_put(list.get(), static_cast<Py_ssize_t>(i), drawing_dict(drawings[i])))
      return nullptr;
  return list.release();
}

}  // namespace quorvane_py
