// The standard security handler with the empty user password: file key derivation (ISO 32000
// algorithm 2), password check (algorithms 4 and 5), and per-object RC4 / AES-128-CBC decryption
// (algorithm 1). MD5 and AES come from OpenSSL's libcrypto; RC4 is implemented here.

#include "quorvane/crypto.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>

#include "quorvane/parser/strings.hpp"

namespace quorvane_core {

namespace {

// The 32-byte password padding string of ISO 32000.
constexpr unsigned char kPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

std::string_view padding() { return {reinterpret_cast<const char*>(kPadding), sizeof kPadding}; }

// Wraps an OpenSSL digest context: `update` calls chain, and `finish` returns the 16-byte MD5 once
// all input is fed.
class Md5 {
 public:
  Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr); }
  Md5& update(std::string_view bytes) {
    EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
    return *this;
  }
  std::string finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), out, &len);
    return std::string(reinterpret_cast<const char*>(out), len);
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

std::string md5(std::string_view bytes) { return Md5().update(bytes).finish(); }

// Writes the low `count` bytes of `value`, least significant first: 0x010203 with count 3 gives 03
// 02 01. Higher bytes are dropped.
std::string le_bytes(std::uint64_t value, int count) {
  std::string out(static_cast<std::size_t>(count), '\0');
  for (int i = 0; i < count; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  return out;
}

// AES-128-CBC decryption of `data` (a multiple of 16 bytes) without padding removal.
std::string aes128_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view data) {
  struct Free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx(EVP_CIPHER_CTX_new());
  // The output buffer has one block of slack beyond the input, the room the cipher API may use for
  // its final call.
  std::string out(data.size() + 16, '\0');
  int len = 0;
  int tail = 0;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v) != 1) return {};
  // Padding is turned off so the library neither checks nor strips it; `decrypt_object` removes
  // the padding itself.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1)
    return {};
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail) !=
      1)
    return {};
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

// Returns 0 when the key is absent or its value is not an integer.
std::int64_t int_entry(const PdfObject& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  const std::int64_t* n = v ? v->as_int() : nullptr;
  return n ? *n : 0;
}

// Stores decrypted bytes as the raw form of a literal string: escape processing of the stored form
// gives the decrypted bytes back exactly.
std::string_view store_as_literal(std::string bytes, ByteArena& arena) {
  // Only '\\', '(' and ')' need escaping, so bytes "a(b" are stored as "a\(b".
  std::size_t specials = 0;
  for (char c : bytes) specials += (c == '\\' || c == '(' || c == ')');
  if (specials == 0) return arena.store(std::move(bytes));
  std::string escaped;
  escaped.reserve(bytes.size() + specials);
  for (char c : bytes) {
    if (c == '\\' || c == '(' || c == ')') escaped += '\\';
    escaped += c;
  }
  return arena.store(std::move(escaped));
}

}  // namespace

std::string rc4(std::string_view key, std::string_view data) {
  // An empty key returns the data unchanged, which also keeps `i % key.size()` below from dividing
  // by zero.
  if (key.empty()) return std::string(data);
  std::array<unsigned char, 256> s;
  for (int i = 0; i < 256; ++i) s[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  unsigned j = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    // The key is repeated cyclically over the 256 setup steps.
    j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
    std::swap(s[i], s[j]);
  }
  std::string out(data.size(), '\0');
  unsigned a = 0, b = 0;
  for (std::size_t k = 0; k < data.size(); ++k) {
    a = (a + 1) & 0xFF;
    b = (b + s[a]) & 0xFF;
    std::swap(s[a], s[b]);
    const unsigned char ks = s[(s[a] + s[b]) & 0xFF];
    out[k] = static_cast<char>(static_cast<unsigned char>(data[k]) ^ ks);
  }
  return out;
}

// Literal strings are unescaped, and hex strings are decoded or kept as raw text when decoding
// fails. The result is zero-padded to at least 32 bytes but never cut.
std::string get_padded_bytes(const PdfObject* value) {
  std::string bytes;
  if (value) {
    if (const PdfString* s = value->as_string()) {
      bytes = unescape_literal_string(s->bytes);
    } else if (const PdfHexString* h = value->as_hex_string()) {
      auto decoded = hex_decode(h->bytes);
      bytes = decoded ? std::move(*decoded) : std::string(h->bytes);
    }
  }
  if (bytes.size() < 32) bytes.resize(32, '\0');
  return bytes;
}

Result<Decryptor> Decryptor::from_encrypt_dict(const PdfObject& encrypt, std::string_view id0) {
  const PdfObject* filter = encrypt.get("Filter");
  const PdfName* filter_name = filter ? filter->as_name() : nullptr;
  if (!filter_name || filter_name->bytes != "Standard") {
    // When the filter name is not valid UTF-8, a placeholder is shown in the message instead.
    std::string shown = !filter_name                        ? quote_for_message("")
                        : is_valid_utf8(filter_name->bytes) ? quote_for_message(filter_name->bytes)
                                                            : quote_for_message("<utf8>");
    return fail_msg("unsupported /Filter " + shown + " (only /Standard is implemented)");
  }

  const std::int64_t v = int_entry(encrypt, "V");
  const std::int64_t r = int_entry(encrypt, "R");
  const bool supported = (v == 1 && r == 2) || (v == 2 && r == 3) || (v == 4 && r == 4);
  if (v == 5 && r == 6) return fail_msg("AES-256 encryption (V5/R6) is not yet supported");
  if (!supported)
    return fail_msg("unsupported encryption V=" + std::to_string(v) + " R=" + std::to_string(r));

  // The key length in bytes comes from /Length in bits. Below 41 gives 5, 41 to 127 gives bits / 8
  // (100 gives 12), and 128 or more gives 16. It stays 5 when /Length is absent or not an integer.
  std::size_t n = 5;
  if (const PdfObject* length = encrypt.get("Length")) {
    if (const std::int64_t* bits = length->as_int()) {
      if (*bits < 41)
        n = 5;
      else if (*bits < 128)
        n = static_cast<std::size_t>(*bits / 8);
      else
        n = 16;
    }
  }

  const std::string o = get_padded_bytes(encrypt.get("O"));
  const std::string u = get_padded_bytes(encrypt.get("U"));
  // A negative /P such as -4 becomes 0xFFFFFFFC, whose four little-endian bytes feed the hash.
  const auto p = static_cast<std::uint32_t>(int_entry(encrypt, "P"));
  bool encrypt_metadata = true;
  if (const PdfObject* em = encrypt.get("EncryptMetadata"))
    if (const bool* b = em->as_bool()) encrypt_metadata = *b;

  Md5 digest;
  // The padding string alone is the empty user password padded to 32 bytes. The hash covers it,
  // the first 32 bytes of O, P and the first file identifier.
  digest.update(padding())
      .update(std::string_view(o).substr(0, 32))
      .update(le_bytes(p, 4))
      .update(id0);
  if (r >= 4 && !encrypt_metadata) digest.update("\xFF\xFF\xFF\xFF");
  std::string hash = digest.finish();
  // From revision 3, the first n bytes are re-hashed 50 times. With n = 16 each round hashes the
  // whole previous digest.
  if (r >= 3)
    for (int i = 0; i < 50; ++i) hash = md5(std::string_view(hash).substr(0, n));
  Decryptor d;
  d.key = hash.substr(0, n);
  d.is_aes = v == 4;

  bool ok = false;
  if (r == 2) {
    // Revision 2 accepts the key when RC4 of the padding string under it equals the first 32 bytes
    // of U.
    ok = rc4(d.key, padding()) == std::string_view(u).substr(0, 32);
  } else {
    // Later revisions RC4 the MD5 of padding and identifier under the key. They then apply 19 more
    // passes under the key XORed with the pass number 1 to 19, and compare only the first 16 bytes
    // with U.
    std::string check = rc4(d.key, Md5().update(padding()).update(id0).finish());
    std::string round_key(d.key.size(), '\0');
    for (int pass = 1; pass <= 19; ++pass) {
      for (std::size_t i = 0; i < d.key.size(); ++i)
        round_key[i] = static_cast<char>(static_cast<unsigned char>(d.key[i]) ^ pass);
      check = rc4(round_key, check);
    }
    ok = check.substr(0, 16) == std::string_view(u).substr(0, 16);
  }
  if (!ok) return fail_msg("PDF requires a non-empty user password (not supported)");
  return d;
}

// The object key is MD5 of the file key, 3 bytes of object number and 2 of generation, plus "sAlT"
// for AES. It is cut to min(n + 5, 16) bytes, so n = 5 gives 10 and n = 16 gives 16.
std::string Decryptor::decrypt_object(std::uint32_t object_number, std::uint16_t generation,
                                      std::string_view data) const {
  Md5 digest;
  digest.update(key).update(le_bytes(object_number, 3)).update(le_bytes(generation, 2));
  if (is_aes) digest.update("sAlT");
  const std::string object_key =
      digest.finish().substr(0, std::min<std::size_t>(key.size() + 5, 16));
  if (!is_aes) return rc4(object_key, data);

  // AES needs the 16-byte IV plus whole blocks and a 16-byte key. Otherwise, including a 10-byte
  // key from n = 5, the data is returned unchanged.
  if (data.size() < 16 || data.size() % 16 != 0 || object_key.size() < 16) return std::string(data);
  std::string plain = aes128_cbc_decrypt(object_key, data.substr(0, 16), data.substr(16));
  if (plain.empty()) return plain;
  const auto pad = static_cast<unsigned char>(plain.back());
  // Strips the padding only when its last byte is 1 to 16 and that many trailing bytes all equal
  // it. A plaintext ending 03 03 03 loses three bytes; anything else is kept whole.
  if (pad == 0 || pad > 16 || pad > plain.size()) return plain;
  for (std::size_t i = plain.size() - pad; i < plain.size(); ++i)
    if (static_cast<unsigned char>(plain[i]) != pad) return plain;
  plain.resize(plain.size() - pad);
  return plain;
}

// Walks the object tree, replacing each literal or hex string with a decrypted literal string. It
// also decrypts stream data and queues the stream dictionary's entries; other kinds are left
// alone.
PdfObject decrypt_pdf_object(PdfObject object, const Decryptor& decryptor,
                             std::uint32_t object_number, std::uint16_t generation,
                             ByteArena& arena) {
  // An explicit work list instead of recursion: nesting depth comes from the file.
  std::vector<PdfObject*> work{&object};
  while (!work.empty()) {
    PdfObject* o = work.back();
    work.pop_back();
    switch (o->kind()) {
      case PdfObject::Kind::String: {
        // The stored form is escaped text, so it is unescaped before decryption and re-escaped
        // after.
        std::string bytes = unescape_literal_string(o->as_string()->bytes);
        o->v = PdfString{
            store_as_literal(decryptor.decrypt_object(object_number, generation, bytes), arena)};
        break;
      }
      case PdfObject::Kind::HexString: {
        const std::string_view raw = o->as_hex_string()->bytes;
        // When hex decoding fails, the raw text is decrypted as it is.
        auto bytes = hex_decode(raw);
        std::string plain =
            decryptor.decrypt_object(object_number, generation, bytes ? *bytes : raw);
        o->v = PdfString{store_as_literal(std::move(plain), arena)};
        break;
      }
      case PdfObject::Kind::Array:
        for (auto& element : *o->as_array()) work.push_back(&element);
        break;
      case PdfObject::Kind::Dict:
        for (auto& entry : std::get<PdfDict>(o->v)) work.push_back(&entry.second);
        break;
      case PdfObject::Kind::Stream: {
        PdfStream* s = o->as_stream();
        // The decrypted data goes into the arena so the stored view outlives this call.
        s->data = arena.store(decryptor.decrypt_object(object_number, generation, s->data));
        for (auto& entry : s->dict) work.push_back(&entry.second);
        break;
      }
      default:
        break;
    }
  }
  return object;
}

}  // namespace quorvane_core
