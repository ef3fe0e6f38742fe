// Opening a document: the file mapping, the cross-reference chain with its recovery fallback, and
// the security handler set-up.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <unordered_set>
#include <utility>

#include "quorvane/document.hpp"
#include "quorvane/log.hpp"
#include "quorvane/parser/filters.hpp"

namespace quorvane_core {

// ---- MappedFile ------------------------------------------------------------------------------

namespace {

// Unmaps its range when the last handle sharing it is gone.
struct Mapping {
  void* addr;
  std::size_t size;
  Mapping(void* a, std::size_t n) : addr(a), size(n) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { ::munmap(addr, size); }
};

}  // namespace

Result<MappedFile> MappedFile::open(const std::string& path, int* keep_fd) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(ParseError::message("cannot open file", ErrorKind::Io).with_os_error(errno));
  auto map = map_descriptor(fd);
  if (map && keep_fd)
    *keep_fd = fd;
  else
    ::close(fd);
  return map;
}

Result<MappedFile> MappedFile::map_descriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::size_t>::max() / 2)
    return fail_msg("cannot map file", ErrorKind::Io);
  // A directory opens for reading but holds no document; say so rather than "cannot map".
  if (S_ISDIR(st.st_mode))
    return fail(ParseError::message("is a directory", ErrorKind::Io).with_os_error(EISDIR));
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) {
    // A zero-length mapping is not possible; an empty buffer reads the same.
    if (S_ISREG(st.st_mode)) return from_bytes(std::string());
    return fail_msg("cannot map file", ErrorKind::Io);
  }
  void* addr = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (addr == MAP_FAILED) return fail_msg("cannot map file", ErrorKind::Io);
  std::shared_ptr<const Mapping> mapping;
  try {
    mapping = std::make_shared<const Mapping>(addr, size);
  } catch (...) {
    ::munmap(addr, size);
    throw;
  }
  return from_shared(std::move(mapping), {static_cast<const char*>(addr), size});
}

MappedFile MappedFile::from_bytes(std::string bytes) {
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  const std::string_view view = *owned;
  return from_shared(std::move(owned), view);
}

MappedFile MappedFile::from_shared(std::shared_ptr<const void> owner, std::string_view bytes) {
  MappedFile file;
  file.owner_ = std::move(owner);
  file.bytes_ = bytes;
  return file;
}

// ---- Document --------------------------------------------------------------------------------

Document::Document(XrefTable xref, std::optional<Decryptor> decryptor, MappedFile map,
                   const Limits& limits)
    : limits_(limits),
      diagnostics_(limits.warnings),
      xref_(std::move(xref)),
      decryptor_(std::move(decryptor)),
      map_(std::move(map)),
      arena_(std::make_unique<ByteArena>()) {
  // Every listed object may be fetched; sizing the cache once keeps rehashing out of the write
  // lock. The entry count is bounded by the cross-reference data actually read.
  cache_.reserve(xref_.entries.size());
}

Result<std::unique_ptr<Document>> Document::open(const std::string& path,
                                                std::string_view password, const Limits& limits) {
  auto map = MappedFile::open(path);
  if (!map) return fail(std::move(map.error()));
  return from_mmap(std::move(*map), password, limits);
}

Result<XrefTable> Document::parse_single_xref_section(std::string_view data, std::uint64_t offset,
                                                      TrailerRule rule, const Limits& limits) {
  if (offset < data.size() && data.substr(offset, 4) == "xref")
    return parse_xref_table(data, offset, rule);
  // Nothing parsed here outlives the call: the table holds copies of what it needs.
  ByteArena scratch;
  auto stream = parse_object_stream_raw(data, offset, &scratch);
  if (!stream) return fail(std::move(stream.error()));

  std::string decoded;
  std::string_view bytes = stream->data;
  if (const PdfObject* filter = dict_get(stream->dict, "Filter")) {
    auto out = decompress_stream(bytes, *filter, limits);
    if (!out) return fail(std::move(out.error()));
    decoded = std::move(*out);
    bytes = decoded;
  }
  if (const PdfObject* parms = dict_get(stream->dict, "DecodeParms")) {
    if (const PdfDict* pd = std::get_if<PdfDict>(&parms->v)) {
      const PdfObject* predictor = dict_get(*pd, "Predictor");
      const std::int64_t* p = predictor ? predictor->as_int() : nullptr;
      if (p && static_cast<std::uint8_t>(*p) >= 10) {
        const PdfObject* columns = dict_get(*pd, "Columns");
        const std::int64_t* c = columns ? columns->as_int() : nullptr;
        auto out = apply_png_predictor(bytes, c ? static_cast<std::size_t>(*c) : 1,
                                       static_cast<std::uint8_t>(*p));
        if (!out) return fail(std::move(out.error()));
        decoded = std::move(*out);
        bytes = decoded;
      }
    }
  }
  return parse_xref_stream_obj(stream->dict, bytes, rule);
}

namespace {

// What opening met that the document's diagnostics should show once it exists.
struct OpenNotes {
  std::vector<std::pair<ErrorKind, std::string>> warnings;
  std::optional<std::string> repair;  // why the cross-reference data was rebuilt by scanning
};

// Follows the "Prev" chain from the newest section; older sections only add entries for object
// numbers that no newer section defines. A failing older section, a loop and the section limit
// end the chain with a warning; a trailer without "Root" or "Size" does not make an older section
// fail, since none of its trailer fields is used.
void merge_older_sections(std::string_view data, std::uint64_t start, XrefTable& table,
                          const Limits& limits, OpenNotes& notes) {
  std::unordered_set<std::uint64_t> visited{start};
  std::optional<std::uint64_t> prev = table.prev;
  std::size_t read = 0;
  while (prev) {
    if (visited.contains(*prev)) {
      notes.warnings.emplace_back(ErrorKind::Syntax,
                                "cross-reference /Prev chain loops back to offset " +
                                    std::to_string(*prev));
      break;
    }
    if (read >= limits.xref_sections) {
      notes.warnings.emplace_back(ErrorKind::Limit, "cross-reference /Prev chain cut after " +
                                                      std::to_string(read) + " older sections");
      break;
    }
    visited.insert(*prev);
    auto older =
        Document::parse_single_xref_section(data, *prev, TrailerRule::kEntriesOnly, limits);
    if (!older) {
      notes.warnings.emplace_back(older.error().error_kind(),
                                  "older cross-reference section at offset " +
                                      std::to_string(*prev) +
                                      " unreadable: " + older.error().display());
      break;
    }
    for (auto& [num, entry] : older->entries) table.entries.try_emplace(num, entry);
    ++read;
    prev = older->prev;
  }
}

// The catalog entry must point at something that looks like an object header.
bool root_looks_valid(std::string_view data, const XrefTable& table) {
  auto it = table.entries.find(table.root.num);
  if (it == table.entries.end()) return false;
  if (const auto* in_use = std::get_if<XrefInUse>(&it->second)) {
    if (in_use->offset >= data.size()) return false;
    return data.substr(in_use->offset, 32).find("obj") != std::string_view::npos;
  }
  return true;
}

Result<XrefTable> read_cross_reference(std::string_view data, const Limits& limits,
                                       OpenNotes& notes) {
  auto start = find_startxref(data);
  if (!start) {
    notes.repair = start.error().display();
  } else if (auto table =
                 Document::parse_single_xref_section(data, *start, TrailerRule::kRequired, limits);
             !table) {
    notes.repair = "cross-reference section at offset " + std::to_string(*start) +
                   " unreadable: " + table.error().display();
  } else {
    merge_older_sections(data, *start, *table, limits, notes);
    if (root_looks_valid(data, *table)) return table;
    notes.repair = "catalog entry does not point at an object";
  }
  auto scanned = recover_xref_by_scan(data);
  // Bytes with neither a PDF header near the start nor a single object keyword are some other
  // kind of file: say that instead of what the scan missed.
  if (!scanned && data.substr(0, 1024).find("%PDF-") == std::string_view::npos &&
      data.find("obj") == std::string_view::npos)
    return fail_msg("not a PDF: no header and no objects found");
  if (scanned && !scanned->entries.contains(scanned->root.num))
    *notes.repair += "; no catalog found, pages taken from the page objects in file order";
  return scanned;
}

std::uint64_t entry_offset_field(const XrefEntry& entry) {
  if (const auto* e = std::get_if<XrefInUse>(&entry)) return e->offset;
  if (const auto* e = std::get_if<XrefCompressed>(&entry)) return e->stream;
  return std::get<XrefFree>(entry).next;
}

Result<std::optional<Decryptor>> read_decryptor(std::string_view data, const XrefTable& table,
                                                std::string_view password) {
  const std::string_view id0 = table.id ? std::string_view(*table.id) : std::string_view();
  // The encryption dictionary is read before a decryptor exists and is never decrypted itself;
  // the decryptor copies what it needs, so its parse buffers can go.
  ByteArena scratch;
  if (table.encrypt) {
    auto it = table.entries.find(table.encrypt->num);
    if (it == table.entries.end()) return fail_msg("encrypt dict ref not in xref");
    auto dict = parse_object_at(data, entry_offset_field(it->second), &scratch);
    if (!dict) return fail(std::move(dict.error()));
    auto decryptor = Decryptor::from_encrypt_dict(*dict, id0, password);
    if (!decryptor) return fail(std::move(decryptor.error()));
    return std::optional<Decryptor>(std::move(*decryptor));
  }
  if (!table.encrypt_present) return std::optional<Decryptor>();

  if (!table.trailer_offset) return fail_msg("inline /Encrypt dict but no trailer offset");
  const std::size_t from = std::min(*table.trailer_offset, data.size());
  const std::size_t at = data.find("trailer", from);
  if (at == std::string_view::npos)
    return fail_msg("trailer keyword not found for inline /Encrypt re-parse");
  Cursor cursor(data, at + 7, &scratch);
  cursor.skip_ws();
  auto trailer = parse_object(cursor);
  if (!trailer) return fail(std::move(trailer.error()));
  const PdfDict* dict = trailer->as_dict();
  if (!dict) return fail_msg("trailer is not a dictionary");
  const PdfObject* encrypt = dict_get(*dict, "Encrypt");
  if (!encrypt) return fail_msg("/Encrypt not present after encrypt_present flag");
  if (encrypt->kind() != PdfObject::Kind::Dict)
    return fail_msg("/Encrypt is not an inline dictionary");
  auto decryptor = Decryptor::from_encrypt_dict(*encrypt, id0, password);
  if (!decryptor) return fail(std::move(decryptor.error()));
  return std::optional<Decryptor>(std::move(*decryptor));
}

}  // namespace

Result<std::unique_ptr<Document>> Document::from_mmap(MappedFile map, std::string_view password,
                                                     const Limits& limits) {
  const std::string_view data = map.bytes();
  log::Span span("quorvane_core::document", log::Level::Debug, "from_mmap",
                 {{"size", std::to_string(data.size())}});
  OpenNotes notes;
  auto table = read_cross_reference(data, limits, notes);
  if (!table) return fail(std::move(table.error()));
  auto decryptor = read_decryptor(data, *table, password);
  if (!decryptor) return fail(std::move(decryptor.error()));
  auto document = std::make_unique<Document>(std::move(*table), std::move(*decryptor),
                                             std::move(map), limits);
  for (auto& [kind, text] : notes.warnings) document->diagnostics().warn(kind, std::move(text));
  if (document->decryptor() && document->decryptor()->permissions_altered)
    document->diagnostics().warn(ErrorKind::Syntax,
                                 "encryption: the permissions (/P) disagree with their encrypted "
                                 "copy (/Perms); they were changed after the file was encrypted");
  if (notes.repair)
    document->diagnostics().repaired("cross-reference data rebuilt by scanning the file (" +
                                     *notes.repair + ")");
  return document;
}

}  // namespace quorvane_core
