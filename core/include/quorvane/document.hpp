#pragma once
// An opened PDF file: its mapping, cross-reference table, decryptor and object caches; the page
// tree and the Info metadata.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/crypto.hpp"
#include "quorvane/diagnostics.hpp"
#include "quorvane/limits.hpp"
#include "quorvane/parser/object.hpp"
#include "quorvane/parser/xref.hpp"

namespace quorvane_core {

// The bytes of a document: a whole file mapped read-only (the descriptor is closed once mapped),
// an owned buffer, or a buffer owned elsewhere. Copies are cheap and share the same bytes, which
// stay valid until the last copy is gone.
class MappedFile {
 public:
  // "cannot open file" / "cannot map file". With `keep_fd`, the descriptor of a mapped file is
  // left open and stored there for the caller to close.
  static Result<MappedFile> open(const std::string& path, int* keep_fd = nullptr);
  // Maps the whole file open on `fd`, which stays open and owned by the caller ("cannot map file").
  static Result<MappedFile> map_descriptor(int fd);
  static MappedFile from_bytes(std::string bytes);  // an in-memory copy (tests, empty files)
  // Bytes owned by `owner`, which is kept alive as long as any copy of this handle; no copy is made.
  static MappedFile from_shared(std::shared_ptr<const void> owner, std::string_view bytes);
  MappedFile() = default;
  std::string_view bytes() const { return bytes_; }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view bytes_;
};

struct DocumentMetadata {
  std::optional<std::string> title, author, subject, keywords, creator, producer, creation_date,
      mod_date;
};

class Document {
 public:
  // Maps the file and opens it with from_mmap.
  static Result<std::unique_ptr<Document>> open(const std::string& path,
                                                std::string_view password = {},
                                                const Limits& limits = kDefaultLimits);
  // Reads the cross-reference chain (or rebuilds it by scanning, which marks the document
  // repaired) and sets up decryption with `password` (UTF-8; tried as the user, then the owner
  // password; empty for none). An encrypted file that the password does not open fails with an
  // error of kind Password.
  static Result<std::unique_ptr<Document>> from_mmap(MappedFile map,
                                                     std::string_view password = {},
                                                     const Limits& limits = kDefaultLimits);
  // The cross-reference section (classic table or stream) at `offset` of the whole file; a stream
  // is decoded within `limits`.
  static Result<XrefTable> parse_single_xref_section(std::string_view data, std::uint64_t offset,
                                                     TrailerRule rule = TrailerRule::kRequired,
                                                     const Limits& limits = kDefaultLimits);

  // A copy of object `num`; Null for a missing object.
  Result<PdfObject> get_object(std::uint32_t num) const;
  // The decoded data of stream object `num` within the document's limits: the stored bytes
  // without a "Filter". A decoding failure, a stream cut short by a limit, data kept only in part
  // after damage and an unsupported filter are recorded in the diagnostics (a cut or damaged
  // stream still yields what was decoded).
  Result<std::string> decode_stream(const PdfStream& stream, std::optional<std::uint32_t> num) const;
  PdfObject cache_null(std::uint32_t num) const;

  // The pages in page-tree order. A "Kids" array that leads back to a node already walked, or a
  // tree deeper than kMaxPageTreeDepth, ends the walk with an error.
  Result<std::vector<ObjectId>> page_refs() const;
  // Every object listed in the cross-reference data whose "Type" is "Page", in file order.
  std::vector<ObjectId> recover_page_refs() const;
  // The page tree's "Count", else the number of pages found by the walk or the scan.
  Result<std::uint32_t> page_count() const;

  DocumentMetadata metadata() const;
  bool is_linearized() const;

  std::string_view data() const { return map_.bytes(); }
  // The bytes the document was opened from, shared (rendering hands them to PDFium).
  const MappedFile& source() const { return map_; }
  const XrefTable& xref() const { return xref_; }
  const std::optional<Decryptor>& decryptor() const { return decryptor_; }
  // Where decoded bytes that objects of this document view are kept.
  ByteArena& arena() const { return *arena_; }
  const Limits& limits() const { return limits_; }
  // What was repaired, skipped or cut short while the document was opened and read.
  Diagnostics& diagnostics() const { return diagnostics_; }

  // Per-document cache of records derived from objects (font records, decoded forms, ...), keyed by
  // a caller-chosen kind tag and the object number, so work shared by many pages is done once.
  // Thread-safe; a later store for the same key replaces the earlier one.
  std::shared_ptr<const void> find_derived(std::uint8_t kind, std::uint32_t num) const;
  void store_derived(std::uint8_t kind, std::uint32_t num, std::shared_ptr<const void> value) const;

  Document(XrefTable xref, std::optional<Decryptor> decryptor, MappedFile map,
           const Limits& limits = kDefaultLimits);

 private:
  // Replaces /Filter and /DecodeParms references of stream `self`'s dictionary by their objects.
  void resolve_filter_entries(PdfDict& dict, std::uint32_t self) const;
  // Whether object `num` is read without decryption in an encrypted document.
  bool stored_in_clear(std::uint32_t num, const PdfObject& object) const;
  // Object stream `stream_num` read, decrypted, decoded and split; the error when unreadable.
  Result<std::unordered_map<std::uint32_t, PdfObject>> load_object_stream(
      std::uint32_t stream_num) const;

  Limits limits_;
  mutable Diagnostics diagnostics_;
  XrefTable xref_;
  std::optional<Decryptor> decryptor_;
  MappedFile map_;
  std::unique_ptr<ByteArena> arena_;
  mutable std::shared_mutex cache_mu_;
  mutable std::unordered_map<std::uint32_t, PdfObject> cache_;
  mutable std::unordered_map<std::uint32_t, ParseError> failed_;  // objects that did not parse
  // Split object streams; an unreadable one is kept as an empty map, so its failure is met once
  // however many of its objects are asked for.
  mutable std::shared_mutex objstm_mu_;
  mutable std::unordered_map<std::uint32_t, std::unordered_map<std::uint32_t, PdfObject>>
      objstm_cache_;
  mutable std::shared_mutex derived_mu_;
  mutable std::unordered_map<std::uint64_t, std::shared_ptr<const void>> derived_;
};

// Kind tags of Document::find_derived / store_derived.
enum DerivedKind : std::uint8_t { kDerivedFont = 1, kDerivedForm = 2, kDerivedImage = 3 };

// Levels of "Pages" nodes a page-tree walk descends before giving up.
inline constexpr std::size_t kMaxPageTreeDepth = kDefaultLimits.page_tree_depth;

// Appends the pages below the elements of one "Kids" array to `out`, depth first.
Result<void> collect_page_refs(const Document& document, const PdfArray& kids,
                               std::vector<ObjectId>& out);

// Parses the indirect object whose header starts at `offset` of the whole file `data`.
Result<PdfObject> parse_object_at(std::string_view data, std::uint64_t offset,
                                  ByteArena* arena = nullptr,
                                  std::size_t max_depth = kDefaultLimits.nesting_depth);
// Reads an indirect stream object's dictionary and raw data at `offset`.
Result<PdfStream> parse_object_stream_raw(std::string_view data, std::uint64_t offset,
                                          ByteArena* arena = nullptr);
Result<XrefTable> recover_xref_by_scan(std::string_view data);

}  // namespace quorvane_core
