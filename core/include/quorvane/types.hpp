#pragma once
// The value type of every PDF object, object identities, and the byte arena that keeps decoded
// bytes (escaped names, decrypted strings, decoded object streams) alive while objects view them.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane_core {

// A box in page space: x0, y0, x1, y1.
using Rect = std::array<double, 4>;

struct ObjectId {
  std::uint32_t num = 0;
  std::uint16_t gen = 0;
  friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

struct ObjectIdHash {
  std::size_t operator()(const ObjectId& id) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{id.num} << 16) | id.gen);
  }
};

// Append-only store of byte buffers. Views handed out stay valid for the arena's life.
// Thread-safe: page workers of one document store into the document's arena concurrently.
class ByteArena {
 public:
  std::string_view store(std::string bytes) {
    std::lock_guard lock(mu_);
    bufs_.push_back(std::move(bytes));
    return bufs_.back();
  }
  std::string_view copy(std::string_view bytes) { return store(std::string(bytes)); }

 private:
  std::mutex mu_;
  std::deque<std::string> bufs_;  // deque: existing strings never move
};

// Arena that lives for the whole process; used when a parse has no document arena at hand.
ByteArena& process_arena();

struct PdfObject;

struct PdfString {
  std::string_view bytes;  // raw bytes between the parentheses, escapes not processed
};
struct PdfHexString {
  std::string_view bytes;  // raw characters between < and >, whitespace included
};
struct PdfName {
  std::string_view bytes;  // without the slash, #XX escapes decoded
};
using PdfArray = std::vector<PdfObject>;
using PdfDictEntry = std::pair<std::string_view, PdfObject>;
using PdfDict = std::vector<PdfDictEntry>;  // file order, duplicates kept, first match wins
struct PdfStream {
  PdfDict dict;
  std::string_view data;  // stored (still encoded) bytes
  // Set when /Length did not end at "endstream" and the data was taken up to the keyword instead.
  bool length_repaired = false;
};

struct PdfObject {
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Integer,
    Real,
    String,
    HexString,
    Name,
    Array,
    Dict,
    Ref,
    Stream
  };
  using Value = std::variant<std::monostate, bool, std::int64_t, double, PdfString, PdfHexString,
                             PdfName, PdfArray, PdfDict, ObjectId, PdfStream>;
  Value v;

  PdfObject() = default;
  template <class T>
    requires std::is_constructible_v<Value, T&&> &&
             (!std::is_same_v<std::remove_cvref_t<T>, PdfObject>)
  PdfObject(T&& value) : v(std::forward<T>(value)) {}

  Kind kind() const { return static_cast<Kind>(v.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_int() const { return kind() == Kind::Integer; }
  bool is_number() const { return kind() == Kind::Integer || kind() == Kind::Real; }
  bool is_name(std::string_view n) const {
    auto* p = std::get_if<PdfName>(&v);
    return p && p->bytes == n;
  }

  const bool* as_bool() const { return std::get_if<bool>(&v); }
  const std::int64_t* as_int() const { return std::get_if<std::int64_t>(&v); }
  const double* as_real() const { return std::get_if<double>(&v); }
  // An Integer or a Real as a double.
  std::optional<double> as_number() const {
    if (auto* i = as_int()) return static_cast<double>(*i);
    if (auto* r = as_real()) return *r;
    return std::nullopt;
  }
  const PdfString* as_string() const { return std::get_if<PdfString>(&v); }
  const PdfHexString* as_hex_string() const { return std::get_if<PdfHexString>(&v); }
  const PdfName* as_name() const { return std::get_if<PdfName>(&v); }
  const PdfArray* as_array() const { return std::get_if<PdfArray>(&v); }
  PdfArray* as_array() { return std::get_if<PdfArray>(&v); }
  const ObjectId* as_ref() const { return std::get_if<ObjectId>(&v); }
  const PdfStream* as_stream() const { return std::get_if<PdfStream>(&v); }
  PdfStream* as_stream() { return std::get_if<PdfStream>(&v); }
  // The entries of a Dict, or of a Stream's dictionary; null for every other kind.
  const PdfDict* as_dict() const {
    if (auto* d = std::get_if<PdfDict>(&v)) return d;
    if (auto* s = std::get_if<PdfStream>(&v)) return &s->dict;
    return nullptr;
  }
  PdfDict* as_dict() {
    if (auto* d = std::get_if<PdfDict>(&v)) return d;
    if (auto* s = std::get_if<PdfStream>(&v)) return &s->dict;
    return nullptr;
  }

  // First entry with this key (byte-exact) of a Dict or a Stream's dictionary; null when absent
  // or when this object has no dictionary. References are not resolved.
  const PdfObject* get(std::string_view key) const {
    const PdfDict* d = as_dict();
    if (!d) return nullptr;
    for (const auto& [k, val] : *d)
      if (k == key) return &val;
    return nullptr;
  }
};

// First entry with this key in an entry list.
inline const PdfObject* dict_get(const PdfDict& dict, std::string_view key) {
  for (const auto& [k, val] : dict)
    if (k == key) return &val;
  return nullptr;
}

}  // namespace quorvane_core
