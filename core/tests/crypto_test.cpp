// The standard security handler: RC4, key lengths, the password checks, AES-128/256-CBC, crypt
// filters, object decryption that keeps decrypted strings byte-exact, SASLprep, and files
// encrypted by qpdf with user and owner passwords.

#include "quorvane/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quorvane/document.hpp"
#include "quorvane/parser/filters.hpp"
#include "quorvane/parser/strings.hpp"
#include "support/fixtures.hpp"
#include "support/pdf_writer.hpp"

namespace qc = quorvane_core;

namespace {

// Writes two uppercase hex digits per byte, high nibble first, so a 3-byte input gives 6
// characters; used to compare cipher output with the expected vectors and to build hex strings for
// parsed dictionaries.
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// One-shot MD5 through the OpenSSL digest API; the result is always the 16 raw digest bytes, never
// hex.
std::string md5(std::string_view data) {
  unsigned char out[16];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), 16);
}

// Exactly 32 bytes, so the explicit length keeps the embedded zero bytes; it starts the key seed
// and is the plaintext that R2 encrypts into U.
const std::string kPad(
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
    32);

qc::PdfObject parse(std::string_view text) { return qv_test::parse_text(text); }

// An encryption dictionary whose U entry matches the empty user password, built independently of
// the library's key derivation (ISO 32000 algorithms 2, 4 and 5).
// `key_bytes`, when not 0, is the key length the library should derive from the crypt filters.
std::string encrypt_dict(int v, int r, std::optional<int> length_bits, std::string_view id0,
                         std::string_view crypt_filters = "", std::size_t key_bytes = 0) {
  // The O entry is 32 filler bytes; only its bytes feed the key seed, since the test opens with
  // the empty user password and never checks the owner password.
  const std::string o(32, 'O');
  const std::int32_t p = -4;
  std::size_t n = 5;
  // Key length in bytes from /Length bits: under 41 bits gives 5, under 128 gives bits/8,
  // otherwise 16. For example 40 gives 5, 41 gives 5, 64 gives 8, 127 gives 15, and 128 or 256
  // give 16.
  if (length_bits) n = *length_bits < 41 ? 5 : *length_bits < 128 ? *length_bits / 8 : 16;
  if (!length_bits && v == 4) n = 16;
  // Overrides the length so the U entry is built with the key size the crypt filter implies, not
  // the one /Length would give.
  if (key_bytes) n = key_bytes;
  std::string seed = kPad + o;
  // Appends /P as four little-endian bytes; for -4 that is FC FF FF FF.
  for (int i = 0; i < 4; ++i) seed += static_cast<char>(static_cast<std::uint32_t>(p) >> (8 * i));
  seed += id0;
  std::string key = md5(seed);
  // Revision 3 and later re-hash the first n key bytes 50 times, so a key that skips this step
  // fails the U check.
  if (r >= 3)
    for (int i = 0; i < 50; ++i) key = md5(key.substr(0, n));
  key.resize(n);
  std::string u;
  // R2 stores RC4 of the padding under the key. R3 and later encrypt the MD5 of padding plus the
  // first identifier, then run 19 more RC4 passes with each key byte XORed with the pass number 1
  // to 19. The 16-byte result is then zero-filled to 32 bytes.
  if (r == 2) {
    u = qc::rc4(key, kPad);
  } else {
    u = qc::rc4(key, md5(kPad + std::string(id0)));
    for (int pass = 1; pass <= 19; ++pass) {
      std::string k = key;
      for (auto& c : k) c = static_cast<char>(c ^ pass);
      u = qc::rc4(k, u);
    }
    u += std::string(16, '\0');
  }
  std::string d = "<< /Filter /Standard /V " + std::to_string(v) + " /R " + std::to_string(r) +
                  " /O <" + hex(o) + "> /U <" + hex(u) + "> /P " + std::to_string(p);
  if (length_bits) d += " /Length " + std::to_string(*length_bits);
  // A V4 dictionary with no crypt filters gets one AESV2 filter named for both streams and
  // strings.
  if (v == 4 && crypt_filters.empty())
    crypt_filters = "/CF << /StdCF << /CFM /AESV2 >> >> /StmF /StdCF /StrF /StdCF";
  return d + " " + std::string(crypt_filters) + " >>";
}

TEST(Rc4, KnownVectors) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
      {"Wiki", "pedia", "1021BF0420"},
      {"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"},
  };
  // The empty-key case shows an empty key leaves the data unchanged instead of failing.
  for (const auto& [key, plain, cipher] : cases) EXPECT_EQ(hex(qc::rc4(key, plain)), cipher);
  EXPECT_EQ(qc::rc4("", "abc"), "abc");
}

TEST(EncryptDict, Rejections) {
  using qc::ErrorKind;
  // Each case gives the dictionary, the exact display text and the error kind. The first three
  // cases give an unsupported /Filter with an empty name: the /Filter is either missing or a
  // string rather than a name.
  const std::tuple<std::string, std::string, ErrorKind> cases[] = {
      {"<< /V 2 /R 3 >>", "unsupported /Filter \"\" (only /Standard is implemented)",
       ErrorKind::Unsupported},
      {"<< /Filter (Standard) >>", "unsupported /Filter \"\" (only /Standard is implemented)",
       ErrorKind::Unsupported},
      {"<< /Filter /Adobe.PubSec >>",
       "unsupported /Filter \"Adobe.PubSec\" (only /Standard is implemented)",
       ErrorKind::Unsupported},
      {"<< /Filter /A#FFB >>", "unsupported /Filter \"<utf8>\" (only /Standard is implemented)",
       ErrorKind::Unsupported},
      {"<< /Filter /Standard /V 5 /R 4 >>", "unsupported encryption V=5 R=4",
       ErrorKind::Unsupported},
      {"<< /Filter /Standard /V 3 /R 3 >>", "unsupported encryption V=3 R=3",
       ErrorKind::Unsupported},
      {"<< /Filter /Standard /V 4 /R 3 >>", "unsupported encryption V=4 R=3",
       ErrorKind::Unsupported},
      {"<< /Filter /Standard >>", "unsupported encryption V=0 R=0", ErrorKind::Unsupported},
      {"<< /Filter /Standard /V 2 /R 3 /U <00> >>",
       "PDF requires a password: give its user or owner password", ErrorKind::Password},
      // Revisions 5 and 6 with O and U that match no password (too short ones are zero-padded).
      {"<< /Filter /Standard /V 5 /R 6 /U <00> >>",
       "PDF requires a password: give its user or owner password", ErrorKind::Password},
      {"<< /Filter /Standard /V 5 /R 5 >>",
       "PDF requires a password: give its user or owner password", ErrorKind::Password},
  };
  for (const auto& [dict, message, kind] : cases) {
    // The file identifier "id" is passed for every case; none of these dictionaries reaches a
    // successful key check.
    auto d = qc::Decryptor::from_encrypt_dict(parse(dict), "id");
    ASSERT_FALSE(d.has_value()) << dict;
    EXPECT_EQ(d.error().display(), message) << dict;
    EXPECT_EQ(d.error().error_kind(), kind) << dict;
  }
  // Same dictionary with a non-empty password: the error becomes "incorrect password" rather than
  // "requires a password", and the kind stays Password.
  auto wrong = qc::Decryptor::from_encrypt_dict(parse("<< /Filter /Standard /V 1 /R 2 >>"), "",
                                                "secret");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().display(),
            "incorrect password: it is neither the user nor the owner password");
  EXPECT_EQ(wrong.error().error_kind(), ErrorKind::Password);
}

TEST(EncryptDict, KeyLengths) {
  const std::tuple<int, int, std::optional<int>, std::size_t> cases[] = {
      {1, 2, 40, 5},   {1, 2, std::nullopt, 5}, {2, 3, 64, 8},   {2, 3, 41, 5},
      {2, 3, 127, 15}, {2, 3, 128, 16},         {2, 3, 256, 16}, {4, 4, 128, 16},
  };
  for (const auto& [v, r, bits, n] : cases) {
    // The same string serves as the identifier inside U and as the file identifier, so the empty
    // user password must match.
    auto d = qc::Decryptor::from_encrypt_dict(parse(encrypt_dict(v, r, bits, "0123")), "0123");
    ASSERT_TRUE(d.has_value()) << v << " " << r << ": " << d.error().display();
    // Cases 41 and 127 bits check that lengths that are not multiples of 8 are truncated to whole
    // bytes.
    EXPECT_EQ(d->key.size(), n) << bits.value_or(0);
    // Only V4 switches to AES-128 through the default crypt filter; V1 and V2 use RC4 for both
    // streams and strings.
    EXPECT_EQ(d->stream_cipher, v == 4 ? qc::Cipher::Aes128 : qc::Cipher::Rc4);
    EXPECT_EQ(d->string_cipher, d->stream_cipher);
    // A different file identifier fails the password check.
    EXPECT_FALSE(qc::Decryptor::from_encrypt_dict(parse(encrypt_dict(v, r, bits, "0123")), "x"));
  }
}

// Revision 4 reads its ciphers from the crypt filters that /StmF and /StrF name; a missing name is
// /Identity, and the key length comes from the filter when the dictionary has no /Length.
TEST(EncryptDict, CryptFilters) {
  using qc::Cipher;
  struct Case {
    std::string filters;
    Cipher streams, strings;
    std::size_t key_size;
  };
  // Expected ciphers and key sizes per filter set. A /Length of 16 and of 128 both give a 16-byte
  // key, and 5 gives 5. /None maps to Identity. A missing /StmF gives Identity. The /Unknown case,
  // with no /CF at all, is expected to give AES-128 for both.
  const Case cases[] = {
      {"/CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF", Cipher::Aes128,
       Cipher::Aes128, 16},
      {"/CF << /StdCF << /CFM /V2 /Length 128 >> >> /StmF /StdCF /StrF /StdCF", Cipher::Rc4,
       Cipher::Rc4, 16},
      {"/CF << /StdCF << /CFM /AESV2 /Length 5 >> >> /StmF /StdCF /StrF /Identity",
       Cipher::Aes128, Cipher::Identity, 5},
      {"/CF << /A << /CFM /AESV2 >> /B << /CFM /None >> >> /StmF /B /StrF /A", Cipher::Identity,
       Cipher::Aes128, 16},
      {"/CF << /StdCF << /CFM /AESV2 >> >> /StrF /StdCF", Cipher::Identity, Cipher::Aes128, 16},
      {"/StmF /Unknown /StrF /Unknown", Cipher::Aes128, Cipher::Aes128, 16},
  };
  for (const auto& c : cases) {
    // The expected key size is fed to the dictionary builder so the U entry matches only if the
    // library derives that same length.
    const std::string text = encrypt_dict(4, 4, std::nullopt, "id", c.filters, c.key_size);
    auto d = qc::Decryptor::from_encrypt_dict(parse(text), "id");
    ASSERT_TRUE(d.has_value()) << c.filters << ": " << d.error().display();
    EXPECT_EQ(d->stream_cipher, c.streams) << c.filters;
    EXPECT_EQ(d->string_cipher, c.strings) << c.filters;
    EXPECT_EQ(d->key.size(), c.key_size) << c.filters;
  }
}

TEST(EncryptDict, StreamCipher) {
  using qc::Cipher;
  qc::Decryptor d;
  d.stream_cipher = Cipher::Aes128;
  // Named crypt filters that a stream's /Crypt filter can select through /DecodeParms /Name.
  d.crypt_filters = {{"Clear", Cipher::Identity}, {"Enc", Cipher::Aes256}};
  // Rules these cases show. A stream without /Crypt uses the default stream cipher. An XML
  // metadata stream uses Identity only when metadata is not encrypted. A leading /Crypt picks its
  // /Name filter, or Identity when /Name is absent or /Identity. A /Crypt that is not first in the
  // filter list is ignored.
  const std::tuple<std::string, bool, Cipher> cases[] = {
      {"<< /Length 3 >>", true, Cipher::Aes128},
      {"<< /Type /Metadata /Subtype /XML >>", true, Cipher::Aes128},
      {"<< /Type /Metadata /Subtype /XML >>", false, Cipher::Identity},
      {"<< /Type /XObject >>", false, Cipher::Aes128},
      {"<< /Filter /Crypt >>", true, Cipher::Identity},
      {"<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Enc >> null] >>", true,
       Cipher::Aes256},
      {"<< /Filter /Crypt /DecodeParms << /Name /Clear >> >>", true, Cipher::Identity},
      {"<< /Filter /Crypt /DecodeParms << /Name /Identity >> >>", true, Cipher::Identity},
      {"<< /Filter [/FlateDecode /Crypt] >>", true, Cipher::Aes128},
  };
  for (const auto& [dict, encrypt_metadata, cipher] : cases) {
    // Set per case, since the same decryptor object is reused across every row.
    d.encrypt_metadata = encrypt_metadata;
    const qc::PdfObject o = parse(dict);
    EXPECT_EQ(d.cipher_for_stream(*o.as_dict()), cipher) << dict;
  }
}

TEST(Saslprep, Profile) {
  // Each pair is input and expected output. Text that is not valid UTF-8, or that has a prohibited
  // character, is returned unchanged rather than rejected.
  const std::pair<std::string, std::string> cases[] = {
      {"user", "user"},
      {"I\xC2\xADX", "IX"},          // soft hyphen maps to nothing
      {"\xE2\x85\xA8", "IX"},        // ROMAN NUMERAL NINE, compatibility-decomposed
      {"a\xC2\xA0" "b", "a b"},      // no-break space is a space
      {"\xC2\xAA", "a"},              // FEMININE ORDINAL INDICATOR
      {"caf\x65\xCC\x81", "caf\xC3\xA9"},  // composed to NFC
      {"a\x07" "b", "a\x07" "b"},   // a prohibited control character: text kept as given
      {"\xFF\xFE", "\xFF\xFE"},      // not UTF-8: kept
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(qc::saslprep_password(in), out) << in;
}

TEST(PaddedBytes, Kinds) {
  // A null object pads to 32 zero bytes, as an absent O or U entry would.
  EXPECT_EQ(qc::get_padded_bytes(nullptr), std::string(32, '\0'));
  const qc::PdfObject lit = parse("(a\\(b)");
  // Literal-string escapes are undone before padding: "a(b" is 3 bytes plus 29 zeros.
  EXPECT_EQ(qc::get_padded_bytes(&lit), std::string("a(b") + std::string(29, '\0'));
  const qc::PdfObject hexs = parse("<4142>");
  EXPECT_EQ(qc::get_padded_bytes(&hexs), std::string("AB") + std::string(30, '\0'));
  const qc::PdfObject num = parse("5");
  // A non-string object is treated like a missing one.
  EXPECT_EQ(qc::get_padded_bytes(&num), std::string(32, '\0'));
  const std::string longer_text = "(" + std::string(40, 'x') + ")";
  const qc::PdfObject longer = parse(longer_text);
  // Strings longer than 32 bytes are returned whole, not truncated to 32.
  EXPECT_EQ(qc::get_padded_bytes(&longer), std::string(40, 'x'));
}

// AES-128-CBC with PKCS #7 padding, as a writer would encrypt one string of object (num, gen).
std::string aes_encrypt(std::string_view file_key, std::uint32_t num, std::uint16_t gen,
                        std::string_view plain, std::string_view iv) {
  // Object key seed: file key, then the low three bytes of the object number and the low two of
  // the generation, little-endian, then the AES salt; MD5 of that is the 16-byte AES key.
  std::string seed(file_key);
  for (int i = 0; i < 3; ++i) seed += static_cast<char>(num >> (8 * i));
  for (int i = 0; i < 2; ++i) seed += static_cast<char>(gen >> (8 * i));
  seed += "sAlT";
  const std::string key = md5(seed);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  // Room for the PKCS #7 block, which adds 1 to 16 bytes, so the buffer is never too small.
  std::string out(plain.size() + 32, '\0');
  int len = 0, tail = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(len + tail));
  // The IV is stored as the first 16 bytes of the result, as the decryptor expects to read it
  // back.
  return std::string(iv) + out;
}

TEST(DecryptObject, Aes) {
  qc::Decryptor d;
  d.key = std::string("0123456789abcdef");
  // Both ciphers are set, though only the stream path is exercised through decrypt_stream.
  d.stream_cipher = d.string_cipher = qc::Cipher::Aes128;
  const std::string iv = "IVIVIVIVIVIVIVIV";
  // 11 plaintext bytes become one padded block, so the input is 16 IV bytes plus 16 cipher bytes.
  EXPECT_EQ(d.decrypt_stream(7, 0, aes_encrypt(d.key, 7, 0, "hello world", iv)), "hello world");
  // A 16-byte plaintext gets a full extra padding block: 48 bytes in, 16 'x' out.
  EXPECT_EQ(d.decrypt_stream(7, 0, aes_encrypt(d.key, 7, 0, std::string(16, 'x'), iv)),
            std::string(16, 'x'));
  EXPECT_EQ(d.decrypt_stream(7, 0, iv), "");  // initialisation vector only
  const std::string odd(20, 'z');
  EXPECT_EQ(d.decrypt_stream(7, 0, odd), odd);  // not a multiple of 16: unchanged
  EXPECT_EQ(d.decrypt_stream(7, 0, "short"), "short");
  EXPECT_EQ(d.decrypt_stream(7, 0, ""), "");
  // Bad padding: every decrypted byte comes back.
  const std::string no_pad = aes_encrypt(d.key, 7, 0, std::string(15, 'p') + "\x20", iv);
  // The first 32 bytes are the IV plus the data block; the padding block is dropped, so all 16
  // decrypted bytes come back.
  EXPECT_EQ(d.decrypt_stream(7, 0, no_pad.substr(0, 32)), std::string(15, 'p') + "\x20");
  // A key shorter than 11 bytes gives an object key under 16 bytes: data passes unchanged.
  qc::Decryptor weak;
  weak.key = "12345";
  weak.stream_cipher = qc::Cipher::Aes128;
  EXPECT_EQ(weak.decrypt_stream(1, 0, std::string(32, 'q')), std::string(32, 'q'));
  // The identity cipher passes everything.
  EXPECT_EQ(d.decrypt(qc::Cipher::Identity, 7, 0, no_pad), no_pad);
}

TEST(DecryptObject, StringsStayByteExact) {
  qc::Decryptor d;
  // With no cipher set, the test relies on RC4 so that encrypting the plaintext yields the
  // ciphertext.
  d.key = std::string("\x01\x02\x03\x04\x05", 5);
  // 14 bytes covering backslash, both parentheses, CR LF, a NUL and 0xFF, the bytes most likely to
  // break escaping.
  const std::string plain("a\\b(c)d\r\ne\x00\xFF)(", 14);
  const std::string cipher = d.decrypt_stream(9, 2, plain);  // RC4 is its own inverse
  std::string octal;
  // Each cipher byte is written as a three-digit octal escape, so the literal string can carry any
  // byte value through the parser.
  for (unsigned char c : cipher) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    octal += buf;
  }
  // The same ciphertext appears as a literal in /A and as a hex string inside an array, together
  // with a name, an integer and a reference that must pass through untouched.
  const std::string text = "<< /A (" + octal + ") /B [<" + hex(cipher) + "> /N 5 1 0 R] >>";
  qc::ByteArena arena;
  qc::PdfObject o = qc::decrypt_pdf_object(parse(text), d, 9, 2, arena);
  const qc::PdfObject* a = o.get("A");
  ASSERT_TRUE(a && a->as_string());
  // Decrypted string bytes are kept in escaped literal form, so unescaping must give back exactly
  // the 14 plaintext bytes.
  EXPECT_EQ(qc::unescape_literal_string(a->as_string()->bytes), plain);
  const qc::PdfArray& b = *o.get("B")->as_array();
  ASSERT_TRUE(b[0].as_string());  // a hex string becomes a literal string
  EXPECT_EQ(qc::unescape_literal_string(b[0].as_string()->bytes), plain);
  EXPECT_TRUE(b[1].is_name("N"));
  EXPECT_EQ(*b[2].as_int(), 5);
  EXPECT_EQ(b[3].as_ref()->num, 1u);

  // Streams are decrypted under the same object number and generation as the strings.
  qc::PdfObject stream = qc::PdfStream{qc::PdfDict{}, cipher};
  qc::PdfObject ds = qc::decrypt_pdf_object(stream, d, 9, 2, arena);
  EXPECT_EQ(ds.as_stream()->data, plain);
}

// ---- files encrypted by qpdf ---------------------------------------------------------------

bool have_qpdf() { return std::system("qpdf --version >/dev/null 2>&1") == 0; }

// Title bytes with every character that literal-string escaping cares about.
const std::string kTitle = "a(b)c\\d";
// Content and metadata text checked after decryption.
const std::string kContent = "BT /F1 12 Tf (Hello) Tj ET";
const std::string kXmp = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta/>";

// Six objects: catalog, pages, one page, content stream, info dictionary with the escaped title
// and a UTF-16BE producer, and an XML metadata stream. The metadata stream lets the clear-text
// metadata test tell encrypted from unencrypted data.
std::string plain_file() {
  qv_test::PdfWriter w;
  w.add("<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>");
  w.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  w.add_stream("", kContent);
  w.add("<< /Title (a\\(b\\)c\\\\d) /Producer <FEFF00E9> >>");
  w.add_stream("/Type /Metadata /Subtype /XML", kXmp);
  return w.finish(1, "/Info 5 0 R");
}

// Runs qpdf on the plain file; returns the output path, or empty when qpdf failed.
std::string qpdf(const std::string& args) {
  // The input file is written fresh for each call and removed once qpdf has run; the caller owns
  // and removes the output file.
  const std::string in = qv_test::write_temp_file(plain_file());
  const std::string out = in + ".enc.pdf";
  // Paths are single-quoted for the shell; the weak-crypto flag lets qpdf write the RC4 schemes.
  const std::string cmd = "qpdf --allow-weak-crypto " + args + " -- '" + in + "' '" + out + "'";
  // std::system returns a wait status, so the exit code is taken with WEXITSTATUS.
  const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  std::filesystem::remove(in);
  return rc == 0 || WEXITSTATUS(rc) == 3 ? out : "";  // 3: warnings only
}

// Reads the whole file as raw bytes.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The document's title, content stream text and metadata stream data all read back in clear.
void expect_plain_content(const qc::Document& d, const std::string& label) {
  const auto meta = d.metadata();
  EXPECT_EQ(meta.title, kTitle) << label;
  // The producer <FEFF00E9> is UTF-16BE with a byte-order mark, so it must come back as the UTF-8
  // encoding of U+00E9.
  EXPECT_EQ(meta.producer, "\xC3\xA9") << label;

  auto pages = d.page_refs();
  ASSERT_TRUE(pages.has_value() && pages->size() == 1) << label;
  auto page = d.get_object((*pages)[0].num);
  ASSERT_TRUE(page.has_value());
  auto content = d.get_object(page->get("Contents")->as_ref()->num);
  ASSERT_TRUE(content.has_value() && content->as_stream()) << label;
  std::string data(content->as_stream()->data);
  // qpdf may compress the stream, so it is decoded when a /Filter is present.
  if (const qc::PdfObject* filter = content->get("Filter"))
    data = qc::decompress_stream(data, *filter).value();
  // Only the first kContent.size() bytes are compared, so trailing bytes after the operators do
  // not fail the check.
  EXPECT_EQ(data.substr(0, kContent.size()), kContent) << label;

  auto root = d.get_object(d.xref().root.num);
  ASSERT_TRUE(root.has_value() && root->get("Metadata")) << label;
  auto xmp = d.get_object(root->get("Metadata")->as_ref()->num);
  ASSERT_TRUE(xmp.has_value() && xmp->as_stream()) << label;
  std::string xmp_data(xmp->as_stream()->data);
  if (const qc::PdfObject* filter = xmp->get("Filter"))
    xmp_data = qc::decompress_stream(xmp_data, *filter).value();
  EXPECT_EQ(xmp_data, kXmp) << label;
}

struct Scheme {
  std::string name;
  std::string bits_and_options;  // qpdf's key length and encryption options
  std::size_t key_size;
  qc::Cipher cipher;
  // Exact text matched against the decryptor's method field.
  std::string method;  // what the decryptor tells of itself
};

// Key sizes in bytes are 5, 16, 16, 32 and 32; the two 256-bit rows differ only in revision, R6 or
// R5.
const Scheme kSchemes[] = {
    {"RC4 40-bit R2", "40", 5, qc::Cipher::Rc4, "Standard V1 R2 40-bit RC4"},
    {"RC4 128-bit R3", "128 --use-aes=n", 16, qc::Cipher::Rc4, "Standard V2 R3 128-bit RC4"},
    {"AES-128 R4", "128 --use-aes=y", 16, qc::Cipher::Aes128, "Standard V4 R4 128-bit AES"},
    {"AES-256 R6", "256", 32, qc::Cipher::Aes256, "Standard V5 R6 256-bit AES"},
    {"AES-256 R5", "256 --force-R5", 32, qc::Cipher::Aes256, "Standard V5 R5 256-bit AES"},
};

// Every scheme, with an empty and with a non-empty user password, opened with no password, the
// user password, the owner password and a wrong one.
TEST(EncryptedFiles, Passwords) {
  if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
  for (const Scheme& scheme : kSchemes) {
    // Each loop round writes a separate file with owner password "owner" and this user password.
    for (const std::string user : {"", "user"}) {
      const std::string label = scheme.name + (user.empty() ? ", empty user password" : ", user password");
      const std::string path = qpdf("--encrypt '" + user + "' owner " + scheme.bits_and_options);
      ASSERT_FALSE(path.empty()) << label;
      struct Attempt {
        std::string password;
        bool opens;
        bool as_owner;
      };
      // The empty password opens only when the user password is empty. "user" opens only when it
      // is set. "owner" always opens and marks owner access. "wrong" never opens.
      const Attempt attempts[] = {
          {"", user.empty(), false},
          {"user", !user.empty(), false},
          {"owner", true, true},
          {"wrong", false, false},
      };
      for (const Attempt& a : attempts) {
        const std::string what = label + ", password '" + a.password + "'";
        auto doc = qc::Document::open(path, a.password);
        if (!a.opens) {
          ASSERT_FALSE(doc.has_value()) << what;
          EXPECT_EQ(doc.error().error_kind(), qc::ErrorKind::Password) << what;
          // The message depends on the password given: an empty one is asked for a password, a
          // non-empty one is called incorrect.
          EXPECT_EQ(doc.error().display(),
                    a.password.empty()
                        ? "PDF requires a password: give its user or owner password"
                        : "incorrect password: it is neither the user nor the owner password")
              << what;
          continue;
        }
        ASSERT_TRUE(doc.has_value()) << what << ": " << doc.error().display();
        const qc::Document& d = **doc;
        ASSERT_TRUE(d.decryptor().has_value()) << what;
        EXPECT_EQ(d.decryptor()->key.size(), scheme.key_size) << what;
        EXPECT_EQ(d.decryptor()->stream_cipher, scheme.cipher) << what;
        EXPECT_EQ(d.decryptor()->string_cipher, scheme.cipher) << what;
        // Owner access is reported even when the user password is also empty.
        EXPECT_EQ(d.decryptor()->owner_password, a.as_owner) << what;
        EXPECT_EQ(d.decryptor()->method, scheme.method) << what;
        EXPECT_FALSE(d.decryptor()->permissions_altered) << what;
        // A clean open must produce no warnings, so any fallback the library takes while reading
        // shows up here.
        EXPECT_TRUE(d.diagnostics().warnings().empty()) << what;
        expect_plain_content(d, what);
      }
      std::filesystem::remove(path);
    }
  }
}

TEST(EncryptedFiles, ObjectStreamsAndEncryptDict) {
  if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
  for (const Scheme& scheme : kSchemes) {
    // With object streams, most objects sit inside compressed, encrypted streams, which tests
    // decryption before object-stream parsing.
    const std::string path =
        qpdf("--object-streams=generate --encrypt '' owner " + scheme.bits_and_options);
    ASSERT_FALSE(path.empty()) << scheme.name;
    auto doc = qc::Document::open(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(doc.has_value()) << scheme.name << ": " << doc.error().display();
    const qc::Document& d = **doc;
    expect_plain_content(d, scheme.name);

    // The encryption dictionary is stored in clear: fetched like any object, it still builds the
    // same decryptor.
    ASSERT_TRUE(d.xref().encrypt.has_value()) << scheme.name;
    auto encrypt = d.get_object(d.xref().encrypt->num);
    ASSERT_TRUE(encrypt.has_value()) << scheme.name;
    // The first file identifier is used; an absent /ID gives an empty one.
    auto again = qc::Decryptor::from_encrypt_dict(*encrypt, d.xref().id.value_or(""));
    ASSERT_TRUE(again.has_value()) << scheme.name << ": " << again.error().display();
    EXPECT_EQ(again->key, d.decryptor()->key) << scheme.name;

    // AES-256 files carry an encrypted copy of /P in /Perms: a /P edited afterwards is noticed
    // (the file still opens).
    if (scheme.cipher == qc::Cipher::Aes256) {
      qc::PdfObject edited = *encrypt;
      // Only /P is replaced, with -1; every other entry, including /Perms, keeps its original
      // value.
      for (auto& [key, value] : std::get<qc::PdfDict>(edited.v))
        if (key == "P") value = qc::PdfObject(std::int64_t{-1});
      auto altered = qc::Decryptor::from_encrypt_dict(edited, d.xref().id.value_or(""));
      ASSERT_TRUE(altered.has_value()) << scheme.name;
      EXPECT_TRUE(altered->permissions_altered) << scheme.name;
      // The unedited dictionary must not report a change, so the flag depends on /P alone.
      EXPECT_FALSE(again->permissions_altered) << scheme.name;
    }
  }
}

// Revision 6 passwords are compared after SASLprep: a file whose password is "IX" opens with
// ROMAN NUMERAL NINE or with a soft hyphen inside. Writers that skip the preparation hash the
// text as given, which is tried as well.
TEST(EncryptedFiles, PreparedPasswords) {
  if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
  // Each case gives the stored password, the password given at open, and whether it must open.
  // Lowercase "ix" shows the preparation keeps case.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"IX", "\xE2\x85\xA8", true},
      {"IX", "I\xC2\xADX", true},
      {"IX", "ix", false},
      {"a\xC2\xA0" "b", "a\xC2\xA0" "b", true},  // stored unprepared
  };
  for (const auto& [stored, given, opens] : cases) {
    // A 256-bit key with no revision option gives an R6 file, the revision that uses SASLprep.
    const std::string path = qpdf("--encrypt '" + stored + "' owner 256");
    ASSERT_FALSE(path.empty()) << stored;
    auto doc = qc::Document::open(path, given);
    std::filesystem::remove(path);
    EXPECT_EQ(doc.has_value(), opens) << stored << " / " << given;
  }
}

// With /EncryptMetadata false the metadata stream is stored in clear and read as it is, while
// everything else is decrypted.
TEST(EncryptedFiles, ClearTextMetadata) {
  if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
  for (const Scheme& scheme : kSchemes) {
    // Skips the 40-bit RC4 row, the only scheme with a 5-byte key.
    if (scheme.cipher == qc::Cipher::Rc4 && scheme.key_size == 5) continue;  // 128 and 256 only
    const std::string path =
        qpdf("--encrypt user owner " + scheme.bits_and_options + " --cleartext-metadata");
    ASSERT_FALSE(path.empty()) << scheme.name;
    const std::string bytes = read_file(path);
    auto doc = qc::Document::open(path, "user");
    std::filesystem::remove(path);
    // The packet id appears in the raw file bytes only if the metadata stream was written
    // unencrypted.
    EXPECT_NE(bytes.find("W5M0MpCehiHzreSzNTczkc9d"), std::string::npos) << scheme.name;
    ASSERT_TRUE(doc.has_value()) << scheme.name << ": " << doc.error().display();
    // The file must still open with a decryptor, which reports that metadata is not encrypted.
    EXPECT_FALSE((*doc)->decryptor()->encrypt_metadata) << scheme.name;
    expect_plain_content(**doc, scheme.name);
  }
}

}  // namespace
