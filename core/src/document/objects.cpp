// Object access: parsing an indirect object at a file offset, object streams, the two object caches
// and the derived-record cache. No lock is held while parsing, decoding or decrypting.

#include <mutex>
#include <shared_mutex>

#include "quorvane/document.hpp"
#include "quorvane/parser/filters.hpp"

namespace quorvane_core {

namespace {

// Reads "N G obj" at the cursor; the numbers are not compared with anything.
Result<void> read_object_header(Cursor& cursor) {
  cursor.skip_ws();
  auto num = parse_positive_int(cursor);
  if (!num) return fail(std::move(num.error()));
  cursor.skip_ws();
  auto gen = parse_positive_int(cursor);
  if (!gen) return fail(std::move(gen.error()));
  cursor.skip_ws();
  if (!cursor.starts_with("obj")) return fail_msg("expected 'obj' keyword");
  cursor.pos += 3;
  return {};
}

// Set while the filter entries of a stream are being resolved on this thread: the objects fetched
// for them do not resolve theirs, so a reference that leads back to its own stream (directly or
// through an object stream) cannot recurse.
thread_local bool resolving_filters = false;

// The first `key` entry of a dictionary the caller owns.
PdfObject* owned_entry(PdfDict& dict, std::string_view key) {
  for (auto& [k, v] : dict)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

// /Filter and /DecodeParms given as references (or arrays holding references) are replaced by the
// objects they name, so every reader of the stream's dictionary sees direct values.
void Document::resolve_filter_entries(PdfDict& dict, std::uint32_t self) const {
  if (resolving_filters) return;
  auto resolve = [&](PdfObject& value) {
    const ObjectId* ref = value.as_ref();
    if (!ref || ref->num == self) return;
    resolving_filters = true;
    auto target = get_object(ref->num);
    resolving_filters = false;
    if (target && !target->as_stream()) value = std::move(*target);
  };
  for (auto key : {"Filter", "DecodeParms"}) {
    PdfObject* value = owned_entry(dict, key);
    if (!value) continue;
    resolve(*value);
    if (PdfArray* items = value->as_array())
      for (PdfObject& item : *items) resolve(item);
  }
}

Result<PdfObject> parse_object_at(std::string_view data, std::uint64_t offset, ByteArena* arena,
                                  std::size_t max_depth) {
  if (offset >= data.size()) return fail(ParseError::unexpected_eof());
  Cursor cursor(data.substr(static_cast<std::size_t>(offset)), 0, arena);
  cursor.max_depth = max_depth;
  auto wrap = [&](ParseError e) { return fail(ParseError::at(std::move(e), offset, data)); };
  if (auto header = read_object_header(cursor); !header) return wrap(std::move(header.error()));
  auto object = parse_object(cursor);
  if (!object) return wrap(std::move(object.error()));
  if (auto* dict = std::get_if<PdfDict>(&object->v)) {
    cursor.skip_ws();
    if (cursor.starts_with("stream")) return parse_stream(cursor, std::move(*dict));
  }
  return object;
}

Result<PdfStream> parse_object_stream_raw(std::string_view data, std::uint64_t offset,
                                          ByteArena* arena) {
  if (offset >= data.size()) return fail(ParseError::unexpected_eof());
  Cursor cursor(data, static_cast<std::size_t>(offset), arena);
  if (auto header = read_object_header(cursor); !header) return fail(std::move(header.error()));
  auto object = parse_object(cursor);
  if (!object) return fail(std::move(object.error()));
  auto* dict = std::get_if<PdfDict>(&object->v);
  if (!dict) return fail_msg("expected dict for ObjStm");
  cursor.skip_ws();
  if (!cursor.starts_with("stream")) return fail_msg("expected stream after dict");
  auto stream = parse_stream(cursor, std::move(*dict));
  if (!stream) return fail(std::move(stream.error()));
  if (auto* s = stream->as_stream()) return std::move(*s);
  return fail_msg("expected stream after dict");
}

// ISO 32000 leaves two kinds of objects unencrypted in an encrypted file: the encryption
// dictionary itself and cross-reference streams. Decrypting them would garble their strings
// (the O and U entries) and data.
bool Document::stored_in_clear(std::uint32_t num, const PdfObject& object) const {
  if (xref_.encrypt && xref_.encrypt->num == num) return true;
  const PdfStream* stream = object.as_stream();
  if (!stream) return false;
  const PdfObject* type = dict_get(stream->dict, "Type");
  return type && type->is_name("XRef");
}

PdfObject Document::cache_null(std::uint32_t num) const {
  std::unique_lock lock(cache_mu_);
  cache_[num] = PdfObject();
  return PdfObject();
}

Result<PdfObject> Document::get_object(std::uint32_t num) const {
  {
    std::shared_lock lock(cache_mu_);
    if (auto it = cache_.find(num); it != cache_.end()) return it->second;
  }
  auto entry_it = xref_.entries.find(num);
  if (entry_it == xref_.entries.end() || std::holds_alternative<XrefFree>(entry_it->second))
    return cache_null(num);

  if (const auto* in_use = std::get_if<XrefInUse>(&entry_it->second)) {
    {
      // The bytes never change, so an object that failed to parse fails the same way again: its
      // error is returned without parsing (an unterminated string can cost a scan to the end of
      // the file, and many pages may point at the same broken object).
      std::shared_lock lock(cache_mu_);
      if (auto it = failed_.find(num); it != failed_.end()) return std::unexpected(it->second);
    }
    auto object = parse_object_at(data(), in_use->offset, arena_.get(), limits_.nesting_depth);
    if (!object) {
      object.error().with_object(num);
      std::unique_lock lock(cache_mu_);
      failed_.try_emplace(num, object.error());
      return object;
    }
    if (decryptor_ && !stored_in_clear(num, *object))
      *object = decrypt_pdf_object(std::move(*object), *decryptor_, num, in_use->gen, *arena_);
    if (auto* stream = std::get_if<PdfStream>(&object->v)) {
      if (stream->length_repaired)
        diagnostics_.warn(ErrorKind::Syntax,
                          "stream " + std::to_string(num) +
                              ": /Length does not end at endstream; took the " +
                              std::to_string(stream->data.size()) + " bytes before the keyword",
                          num);
      resolve_filter_entries(stream->dict, num);
    }
    std::unique_lock lock(cache_mu_);
    cache_[num] = *object;
    return object;
  }

  const std::uint32_t stream_num = std::get<XrefCompressed>(entry_it->second).stream;
  {
    std::shared_lock objstm_lock(objstm_mu_);
    if (auto it = objstm_cache_.find(stream_num); it != objstm_cache_.end()) {
      auto found = it->second.find(num);
      if (found == it->second.end()) return cache_null(num);  // lock order: objstm, then cache
      // The split stream stays cached and holds the object: one copy, for the caller.
      return found->second;
    }
  }

  auto objects = load_object_stream(stream_num);
  {
    std::unique_lock objstm_lock(objstm_mu_);
    // Another thread may have split the same stream meanwhile; its map is equal, keep it. An
    // unreadable stream is remembered as empty: its objects read as null without another try.
    auto [it, inserted] = objstm_cache_.try_emplace(
        stream_num, objects ? std::move(*objects) : std::unordered_map<std::uint32_t, PdfObject>{});
    if (inserted && !objects) {
      diagnostics_.warn(objects.error().error_kind(),
                        "object stream " + std::to_string(stream_num) +
                            " unreadable: " + objects.error().display(),
                        stream_num);
    }
  }
  std::shared_lock objstm_lock(objstm_mu_);
  const auto& map = objstm_cache_.find(stream_num)->second;
  auto found = map.find(num);
  if (found == map.end()) return cache_null(num);
  return found->second;
}

Result<std::unordered_map<std::uint32_t, PdfObject>> Document::load_object_stream(
    std::uint32_t stream_num) const {
  auto it = xref_.entries.find(stream_num);
  const auto* in_use = it == xref_.entries.end() ? nullptr : std::get_if<XrefInUse>(&it->second);
  if (!in_use) return fail_msg("object stream not listed in the cross-reference data");
  auto stream = parse_object_stream_raw(data(), in_use->offset, arena_.get());
  if (!stream) return fail(std::move(stream.error()));
  if (stream->length_repaired)
    diagnostics_.warn(ErrorKind::Syntax,
                      "object stream " + std::to_string(stream_num) +
                          ": /Length does not end at endstream; took the bytes before the keyword",
                      stream_num);
  resolve_filter_entries(stream->dict, stream_num);

  std::string buffer;
  std::string_view bytes = stream->data;
  bool owned = false;
  if (decryptor_) {
    const Cipher cipher = decryptor_->cipher_for_stream(stream->dict);
    if (cipher != Cipher::Identity) {
      buffer = decryptor_->decrypt(cipher, stream_num, in_use->gen, bytes);
      bytes = buffer;
      owned = true;
    }
  }
  if (const PdfObject* filter = dict_get(stream->dict, "Filter")) {
    std::string limit_hit, damage;
    auto decoded = decompress_stream(bytes, *filter, limits_, &limit_hit, &damage);
    if (!decoded) return fail(std::move(decoded.error()));
    if (!limit_hit.empty())
      diagnostics_.warn(ErrorKind::Limit, "object stream " + std::to_string(stream_num) + ": " + limit_hit,
                        stream_num);
    if (!damage.empty())
      diagnostics_.warn(ErrorKind::Syntax,
                        "object stream " + std::to_string(stream_num) + ": " + damage, stream_num);
    buffer = std::move(*decoded);
    bytes = buffer;
    owned = true;
  }
  // The split objects view the decoded bytes, so those stay in the document's arena.
  if (owned) bytes = arena_->store(std::move(buffer));
  return parse_objstm(stream->dict, bytes, arena_.get());
}

Result<std::string> Document::decode_stream(const PdfStream& stream,
                                            std::optional<std::uint32_t> num) const {
  const PdfObject* filter = dict_get(stream.dict, "Filter");
  if (!filter) return std::string(stream.data);
  std::string limit_hit, damage;
  auto decoded = decompress_stream(stream.data, *filter, limits_, &limit_hit, &damage);
  const std::string what = num ? "stream " + std::to_string(*num) : std::string("stream");
  if (!decoded) {
    if (num) decoded.error().with_object(*num);
    diagnostics_.warn(ErrorKind::Syntax, what + ": " + decoded.error().display(), num);
    return decoded;
  }
  if (!limit_hit.empty()) diagnostics_.warn(ErrorKind::Limit, what + ": " + limit_hit, num);
  if (!damage.empty()) {
    const bool unsupported = damage.starts_with("unsupported filter");
    diagnostics_.warn(unsupported ? ErrorKind::Unsupported : ErrorKind::Syntax,
                      what + ": " + damage, num);
  }
  return decoded;
}

std::shared_ptr<const void> Document::find_derived(std::uint8_t kind, std::uint32_t num) const {
  const std::uint64_t key = (std::uint64_t{kind} << 32) | num;
  std::shared_lock lock(derived_mu_);
  auto it = derived_.find(key);
  return it == derived_.end() ? nullptr : it->second;
}

void Document::store_derived(std::uint8_t kind, std::uint32_t num,
                             std::shared_ptr<const void> value) const {
  const std::uint64_t key = (std::uint64_t{kind} << 32) | num;
  std::unique_lock lock(derived_mu_);
  derived_[key] = std::move(value);
}

}  // namespace quorvane_core
