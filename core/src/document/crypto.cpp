// The standard security handler: user and owner passwords and the file key for revisions 2 to 4
// (MD5 and RC4, ISO 32000-1 algorithms 2 to 7) and 5 to 6 (SHA-2 and AES-256, ISO 32000-2
// algorithms 2.A and 2.B), crypt filters, and per-object RC4 / AES-128 / AES-256 decryption.
// Digests and AES come from OpenSSL's libcrypto, SASLprep from libidn's stringprep; RC4 is
// implemented here.

#include "quorvane/crypto.hpp"

#include <openssl/evp.h>
#include <stringprep.h>

#include <algorithm>
#include <array>
#include <cstdlib>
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

std::string le_bytes(std::uint64_t value, int count) {
  std::string out(static_cast<std::size_t>(count), '\0');
  for (int i = 0; i < count; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  return out;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// AES-CBC (or ECB without an IV) over `data`, a whole number of blocks, without padding: one of
// OpenSSL's AES ciphers, encrypting or decrypting. Empty on a library failure.
std::string aes_blocks(const EVP_CIPHER* cipher, bool encrypt, std::string_view key,
                       std::string_view iv, std::string_view data) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  std::string out(data.size() + 16, '\0');
  int len = 0;
  int tail = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, bytes_of(key),
                                iv.empty() ? nullptr : bytes_of(iv), encrypt ? 1 : 0) != 1)
    return {};
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &len, bytes_of(data), static_cast<int>(data.size())) != 1)
    return {};
  if (EVP_CipherFinal_ex(ctx.get(), o + len, &tail) != 1) return {};
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::int64_t int_entry(const PdfObject& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  const std::int64_t* n = v ? v->as_int() : nullptr;
  return n ? *n : 0;
}

// Stores decrypted bytes as the raw form of a literal string: escape processing of the stored form
// gives the decrypted bytes back exactly.
std::string_view store_as_literal(std::string bytes, ByteArena& arena) {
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
  if (key.empty()) return std::string(data);
  std::array<unsigned char, 256> s;
  for (int i = 0; i < 256; ++i) s[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  unsigned j = 0;
  for (std::size_t i = 0; i < 256; ++i) {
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

namespace {

// ---- revisions 2 to 4: MD5 and RC4 (ISO 32000-1 algorithms 2 to 7) -------------------------

// The fields of the encryption dictionary the password algorithms read.
struct SecurityParams {
  std::int64_t v = 0;
  std::int64_t r = 0;
  std::size_t n = 5;  // file key length in bytes (revisions 2 to 4)
  std::string o, u, oe, ue;
  std::uint32_t p = 0;
  bool encrypt_metadata = true;
  std::string_view id0;
};

// A password padded or cut to 32 bytes with the padding string.
std::string padded_password(std::string_view password) {
  std::string out(password.substr(0, 32));
  out += padding().substr(0, 32 - out.size());
  return out;
}

// The file key that `password` (raw bytes) would give.
std::string md5_file_key(const SecurityParams& s, std::string_view password) {
  Md5 hash;
  hash.update(padded_password(password))
      .update(std::string_view(s.o).substr(0, 32))
      .update(le_bytes(s.p, 4))
      .update(s.id0);
  if (s.r >= 4 && !s.encrypt_metadata) hash.update("\xFF\xFF\xFF\xFF");
  std::string key = hash.finish();
  if (s.r >= 3)
    for (int i = 0; i < 50; ++i) key = md5(std::string_view(key).substr(0, s.n));
  key.resize(s.n);
  return key;
}

// RC4 of `data` under `key` and then, from revision 3 on, 19 more times under the key with every
// byte XORed with the pass number (`descending` runs the passes 19 down to 0 instead, undoing it).
std::string rc4_passes(std::string_view key, std::string data, std::int64_t r, bool descending) {
  if (r < 3) return rc4(key, data);
  std::string round_key(key.size(), '\0');
  for (int step = 0; step < 20; ++step) {
    const int pass = descending ? 19 - step : step;
    for (std::size_t i = 0; i < key.size(); ++i)
      round_key[i] = static_cast<char>(static_cast<unsigned char>(key[i]) ^ pass);
    data = rc4(round_key, data);
  }
  return data;
}

// The file key when `password` is the user password, else nothing.
std::optional<std::string> md5_user_key(const SecurityParams& s, std::string_view password) {
  std::string key = md5_file_key(s, password);
  if (s.r == 2) {
    if (rc4(key, padding()) == std::string_view(s.u).substr(0, 32)) return key;
    return std::nullopt;
  }
  const std::string check =
      rc4_passes(key, Md5().update(padding()).update(s.id0).finish(), s.r, false);
  if (check.substr(0, 16) == std::string_view(s.u).substr(0, 16)) return key;
  return std::nullopt;
}

// The file key when `password` is the owner password: the owner password's key decrypts O to the
// padded user password, which must then pass as the user password.
std::optional<std::string> md5_owner_key(const SecurityParams& s, std::string_view password) {
  std::string hash = md5(padded_password(password));
  if (s.r >= 3)
    for (int i = 0; i < 50; ++i) hash = md5(hash);
  const std::string key = hash.substr(0, s.n);
  const std::string user = rc4_passes(key, s.o.substr(0, 32), s.r, true);
  return md5_user_key(s, user);
}

// ---- revisions 5 and 6: SHA-2 and AES-256 (ISO 32000-2 algorithms 2.A and 2.B) --------------

// The password hash of revision 6 (SHA-256 alone for revision 5) over password, salt and, for the
// owner password, the 48 bytes of U.
std::string sha_password_hash(std::int64_t r, std::string_view password, std::string_view salt,
                              std::string_view udata) {
  std::string seed;
  seed.append(password).append(salt).append(udata);
  std::string k = digest(EVP_sha256(), seed);
  if (r == 5 || k.size() != 32) return k;
  std::string block;
  for (int round = 0;; ++round) {
    block.clear();
    for (int i = 0; i < 64; ++i) block.append(password).append(k).append(udata);
    const std::string e = aes_blocks(EVP_aes_128_cbc(), true, std::string_view(k).substr(0, 16),
                                     std::string_view(k).substr(16, 16), block);
    if (e.size() < 16) return {};
    // The first 16 bytes as a big-endian number modulo 3 equal their byte sum modulo 3.
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) sum += static_cast<unsigned char>(e[static_cast<std::size_t>(i)]);
    const EVP_MD* md = sum % 3 == 0 ? EVP_sha256() : sum % 3 == 1 ? EVP_sha384() : EVP_sha512();
    k = digest(md, e);
    if (round >= 63 && static_cast<unsigned char>(e.back()) <= round + 1 - 32) break;
  }
  k.resize(32);
  return k;
}

// The file key when `password` (prepared, at most 127 bytes) is the user (or owner) password.
std::optional<std::string> sha_file_key(const SecurityParams& s, std::string_view password,
                                        bool owner) {
  const std::string_view hashed = owner ? s.o : s.u;
  const std::string_view udata = owner ? std::string_view(s.u).substr(0, 48) : std::string_view();
  const std::string check = sha_password_hash(s.r, password, hashed.substr(32, 8), udata);
  if (check.empty() || check != hashed.substr(0, 32)) return std::nullopt;
  const std::string wrap_key = sha_password_hash(s.r, password, hashed.substr(40, 8), udata);
  const std::string zero_iv(16, '\0');
  std::string key = aes_blocks(EVP_aes_256_cbc(), false, wrap_key, zero_iv,
                               std::string_view(owner ? s.oe : s.ue).substr(0, 32));
  if (key.size() != 32) return std::nullopt;
  return key;
}

// ---- reading the dictionary ------------------------------------------------------------------

Cipher cipher_of_method(const PdfObject* method, Cipher fallback) {
  if (!method) return fallback;
  if (method->is_name("None")) return Cipher::Identity;
  if (method->is_name("V2")) return Cipher::Rc4;
  if (method->is_name("AESV2")) return Cipher::Aes128;
  if (method->is_name("AESV3")) return Cipher::Aes256;
  return fallback;
}

// The cipher of the crypt filter named by `entry` (/StmF or /StrF): absent is /Identity; a name
// that /CF does not define takes the version's own cipher.
Cipher named_filter_cipher(const PdfObject* entry, const Decryptor& d, Cipher version_cipher) {
  const PdfName* name = entry ? entry->as_name() : nullptr;
  if (!name || name->bytes == "Identity") return Cipher::Identity;
  for (const auto& [filter, cipher] : d.crypt_filters)
    if (filter == name->bytes) return cipher;
  return version_cipher;
}

// The bytes of a string entry, at least `size` long (zero-padded).
std::string string_entry(const PdfObject& dict, std::string_view key, std::size_t size) {
  std::string bytes = get_padded_bytes(dict.get(key));
  if (bytes.size() < size) bytes.resize(size, '\0');
  return bytes;
}

// AES-256 files keep a copy of /P and /EncryptMetadata in /Perms, encrypted under the file key:
// "adb" marks a valid block. False when it is present and disagrees (the permissions were edited
// after encryption); true when it agrees or is absent.
bool perms_match(const PdfObject& encrypt, const SecurityParams& s, std::string_view key) {
  const PdfObject* entry = encrypt.get("Perms");
  if (!entry) return true;
  const std::string perms = get_padded_bytes(entry);
  if (perms.size() < 16) return false;
  const std::string block =
      aes_blocks(EVP_aes_256_ecb(), false, key, {}, std::string_view(perms).substr(0, 16));
  if (block.size() != 16 || block.compare(9, 3, "adb") != 0) return false;
  if (block.substr(0, 4) != le_bytes(s.p, 4)) return false;
  return (block[8] == 'T') == s.encrypt_metadata;
}

}  // namespace

std::string saslprep_password(std::string_view password) {
  if (password.empty() || !is_valid_utf8(password)) return std::string(password);
  std::string in(password);
  char* out = nullptr;
  // Flags 0: a password given to open a file is a query string, where unassigned code points
  // are allowed.
  if (stringprep_profile(in.c_str(), &out, "SASLprep", static_cast<Stringprep_profile_flags>(0)) !=
          STRINGPREP_OK ||
      !out) {
    if (out) std::free(out);
    return in;
  }
  std::string prepared(out);
  std::free(out);
  return prepared;
}

Result<Decryptor> Decryptor::from_encrypt_dict(const PdfObject& encrypt, std::string_view id0,
                                               std::string_view password) {
  const PdfObject* filter = encrypt.get("Filter");
  const PdfName* filter_name = filter ? filter->as_name() : nullptr;
  if (!filter_name || filter_name->bytes != "Standard") {
    std::string shown = !filter_name                        ? quote_for_message("")
                        : is_valid_utf8(filter_name->bytes) ? quote_for_message(filter_name->bytes)
                                                            : quote_for_message("<utf8>");
    return fail_msg("unsupported /Filter " + shown + " (only /Standard is implemented)",
                    ErrorKind::Unsupported);
  }

  SecurityParams s;
  s.v = int_entry(encrypt, "V");
  s.r = int_entry(encrypt, "R");
  const bool supported = (s.v == 1 && s.r == 2) || (s.v == 2 && s.r == 3) ||
                         (s.v == 4 && s.r == 4) || (s.v == 5 && (s.r == 5 || s.r == 6));
  if (!supported)
    return fail_msg("unsupported encryption V=" + std::to_string(s.v) + " R=" + std::to_string(s.r),
                    ErrorKind::Unsupported);

  Decryptor d;
  const Cipher version_cipher = s.v == 5 ? Cipher::Aes256 : s.v == 4 ? Cipher::Aes128 : Cipher::Rc4;
  const PdfObject* cf = encrypt.get("CF");
  const PdfObject* default_filter = nullptr;  // the crypt filter /StmF names
  if (s.v >= 4 && cf && cf->as_dict()) {
    const PdfObject* stmf = encrypt.get("StmF");
    for (const auto& [name, value] : *cf->as_dict()) {
      d.crypt_filters.emplace_back(std::string(name),
                                   cipher_of_method(value.get("CFM"), version_cipher));
      if (stmf && stmf->is_name(name)) default_filter = &value;
    }
  }
  if (s.v >= 4) {
    d.stream_cipher = named_filter_cipher(encrypt.get("StmF"), d, version_cipher);
    d.string_cipher = named_filter_cipher(encrypt.get("StrF"), d, version_cipher);
  }

  // Key length: /Length in bits; from revision 4 on a crypt filter's /Length when the dictionary
  // has none (in bytes when below 40, as some writers store it), else 128 bits.
  const PdfObject* length = encrypt.get("Length");
  if (s.v == 4 && (!length || !length->as_int())) {
    length = default_filter ? default_filter->get("Length") : nullptr;
    const std::int64_t* bits = length ? length->as_int() : nullptr;
    s.n = !bits ? 16 : *bits < 40 ? static_cast<std::size_t>(std::clamp<std::int64_t>(*bits, 5, 16))
                                  : static_cast<std::size_t>(std::min<std::int64_t>(*bits, 128) / 8);
  } else if (const std::int64_t* bits = length ? length->as_int() : nullptr) {
    s.n = *bits < 41 ? 5 : *bits < 128 ? static_cast<std::size_t>(*bits / 8) : 16;
  }

  s.o = string_entry(encrypt, "O", s.v == 5 ? 48 : 32);
  s.u = string_entry(encrypt, "U", s.v == 5 ? 48 : 32);
  s.p = static_cast<std::uint32_t>(int_entry(encrypt, "P"));
  if (const PdfObject* em = encrypt.get("EncryptMetadata"))
    if (const bool* b = em->as_bool()) s.encrypt_metadata = *b;
  d.encrypt_metadata = s.encrypt_metadata;
  s.id0 = id0;

  std::optional<std::string> key;
  if (s.v == 5) {
    s.oe = string_entry(encrypt, "OE", 32);
    s.ue = string_entry(encrypt, "UE", 32);
    // Revision 6 compares SASLprep-prepared passwords; writers that skip the preparation hash the
    // text as given, so that is tried too when it differs.
    std::string candidates[2] = {s.r == 6 ? saslprep_password(password) : std::string(password),
                                 std::string(password)};
    for (std::string& candidate : candidates) {
      if (candidate.size() > 127) candidate.resize(127);
      if (&candidate != candidates && candidate == candidates[0]) break;
      key = sha_file_key(s, candidate, false);
      if (!key && (key = sha_file_key(s, candidate, true))) d.owner_password = true;
      if (key) break;
    }
  } else {
    // The password's bytes are PDFDocEncoding; text that cannot be encoded is tried as it is.
    const std::string bytes = encode_pdf_doc(password).value_or(std::string(password));
    key = md5_user_key(s, bytes);
    if (!key && (key = md5_owner_key(s, bytes))) d.owner_password = true;
  }
  if (!key) {
    return fail_msg(password.empty()
                        ? "PDF requires a password: give its user or owner password"
                        : "incorrect password: it is neither the user nor the owner password",
                    ErrorKind::Password);
  }
  d.key = std::move(*key);
  if (s.v == 5) d.permissions_altered = !perms_match(encrypt, s, d.key);
  const Cipher shown = d.stream_cipher != Cipher::Identity ? d.stream_cipher : d.string_cipher;
  d.method = "Standard V" + std::to_string(s.v) + " R" + std::to_string(s.r) + " " +
             std::to_string(d.key.size() * 8) + "-bit " +
             (shown == Cipher::Rc4        ? "RC4"
              : shown == Cipher::Identity ? "Identity"
                                          : "AES");
  return d;
}

Cipher Decryptor::cipher_for_stream(const PdfDict& dict) const {
  if (const PdfObject* filter = dict_get(dict, "Filter")) {
    const PdfArray* chain = filter->as_array();
    const PdfObject* first = chain ? (chain->empty() ? nullptr : &chain->front()) : filter;
    if (first && first->is_name("Crypt")) {
      const PdfObject* parms = dict_get(dict, "DecodeParms");
      if (parms && parms->as_array())
        parms = parms->as_array()->empty() ? nullptr : &parms->as_array()->front();
      const PdfObject* name = parms ? parms->get("Name") : nullptr;
      return named_filter_cipher(name, *this, stream_cipher);
    }
  }
  if (!encrypt_metadata) {
    const PdfObject* type = dict_get(dict, "Type");
    if (type && type->is_name("Metadata")) return Cipher::Identity;
  }
  return stream_cipher;
}

std::string Decryptor::decrypt(Cipher cipher, std::uint32_t num, std::uint16_t gen,
                               std::string_view data) const {
  if (cipher == Cipher::Identity) return std::string(data);
  std::string object_key;
  if (cipher == Cipher::Aes256) {
    object_key = key;
  } else {
    Md5 hash;
    hash.update(key).update(le_bytes(num, 3)).update(le_bytes(gen, 2));
    if (cipher == Cipher::Aes128) hash.update("sAlT");
    object_key = hash.finish().substr(0, std::min<std::size_t>(key.size() + 5, 16));
    if (cipher == Cipher::Rc4) return rc4(object_key, data);
  }

  const std::size_t key_size = cipher == Cipher::Aes256 ? 32 : 16;
  if (data.size() < 16 || data.size() % 16 != 0 || object_key.size() < key_size)
    return std::string(data);
  std::string plain =
      aes_blocks(cipher == Cipher::Aes256 ? EVP_aes_256_cbc() : EVP_aes_128_cbc(), false,
                 std::string_view(object_key).substr(0, key_size), data.substr(0, 16),
                 data.substr(16));
  if (plain.empty()) return plain;
  const auto pad = static_cast<unsigned char>(plain.back());
  if (pad == 0 || pad > 16 || pad > plain.size()) return plain;
  for (std::size_t i = plain.size() - pad; i < plain.size(); ++i)
    if (static_cast<unsigned char>(plain[i]) != pad) return plain;
  plain.resize(plain.size() - pad);
  return plain;
}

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
        std::string bytes = unescape_literal_string(o->as_string()->bytes);
        o->v = PdfString{store_as_literal(
            decryptor.decrypt_string(object_number, generation, bytes), arena)};
        break;
      }
      case PdfObject::Kind::HexString: {
        const std::string_view raw = o->as_hex_string()->bytes;
        auto bytes = hex_decode(raw);
        std::string plain =
            decryptor.decrypt_string(object_number, generation, bytes ? *bytes : raw);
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
        const Cipher cipher = decryptor.cipher_for_stream(s->dict);
        if (cipher != Cipher::Identity)
          s->data = arena.store(decryptor.decrypt(cipher, object_number, generation, s->data));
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
