// The standard security handler: RC4, key lengths, the password check, AES-128-CBC, object
// decryption that keeps decrypted strings byte-exact, and files encrypted by qpdf.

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

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string md5(std::string_view data) {
  unsigned char out[16];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), 16);
}

const std::string kPad(
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
    32);

qc::PdfObject parse(std::string_view text) { return qv_test::parse_text(text); }

// An encryption dictionary whose U entry matches the empty user password, built independently of
// the library's key derivation (ISO 32000 algorithms 2, 4 and 5).
std::string encrypt_dict(int v, int r, std::optional<int> length_bits, std::string_view id0) {
  const std::string o(32, 'O');
  const std::int32_t p = -4;
  std::size_t n = 5;
  if (length_bits) n = *length_bits < 41 ? 5 : *length_bits < 128 ? *length_bits / 8 : 16;
  std::string seed = kPad + o;
  for (int i = 0; i < 4; ++i) seed += static_cast<char>(static_cast<std::uint32_t>(p) >> (8 * i));
  seed += id0;
  std::string key = md5(seed);
  if (r >= 3)
    for (int i = 0; i < 50; ++i) key = md5(key.substr(0, n));
  key.resize(n);
  std::string u;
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
  return d + " >>";
}

TEST(Rc4, KnownVectors) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
      {"Wiki", "pedia", "1021BF0420"},
      {"Secret", "Attack at dawn", "45A01F645FC35B383552544B9BF5"},
  };
  for (const auto& [key, plain, cipher] : cases) EXPECT_EQ(hex(qc::rc4(key, plain)), cipher);
  EXPECT_EQ(qc::rc4("", "abc"), "abc");
}

TEST(EncryptDict, Rejections) {
  const std::pair<std::string, std::string> cases[] = {
      {"<< /V 2 /R 3 >>", "unsupported /Filter \"\" (only /Standard is implemented)"},
      {"<< /Filter (Standard) >>", "unsupported /Filter \"\" (only /Standard is implemented)"},
      {"<< /Filter /Adobe.PubSec >>",
       "unsupported /Filter \"Adobe.PubSec\" (only /Standard is implemented)"},
      {"<< /Filter /A#FFB >>", "unsupported /Filter \"<utf8>\" (only /Standard is implemented)"},
      {"<< /Filter /Standard /V 5 /R 6 >>", "AES-256 encryption (V5/R6) is not yet supported"},
      {"<< /Filter /Standard /V 5 /R 5 >>", "unsupported encryption V=5 R=5"},
      {"<< /Filter /Standard /V 3 /R 3 >>", "unsupported encryption V=3 R=3"},
      {"<< /Filter /Standard /V 4 /R 3 >>", "unsupported encryption V=4 R=3"},
      {"<< /Filter /Standard >>", "unsupported encryption V=0 R=0"},
      {"<< /Filter /Standard /V 2 /R 3 /U <00> >>",
       "PDF requires a non-empty user password (not supported)"},
  };
  for (const auto& [dict, message] : cases) {
    auto d = qc::Decryptor::from_encrypt_dict(parse(dict), "id");
    ASSERT_FALSE(d.has_value()) << dict;
    EXPECT_EQ(d.error().display(), message) << dict;
  }
}

TEST(EncryptDict, KeyLengths) {
  const std::tuple<int, int, std::optional<int>, std::size_t> cases[] = {
      {1, 2, 40, 5},   {1, 2, std::nullopt, 5}, {2, 3, 64, 8},   {2, 3, 41, 5},
      {2, 3, 127, 15}, {2, 3, 128, 16},         {2, 3, 256, 16}, {4, 4, 128, 16},
  };
  for (const auto& [v, r, bits, n] : cases) {
    auto d = qc::Decryptor::from_encrypt_dict(parse(encrypt_dict(v, r, bits, "0123")), "0123");
    ASSERT_TRUE(d.has_value()) << v << " " << r << ": " << d.error().display();
    EXPECT_EQ(d->key.size(), n) << bits.value_or(0);
    EXPECT_EQ(d->is_aes, v == 4);
    // A different file identifier fails the password check.
    EXPECT_FALSE(qc::Decryptor::from_encrypt_dict(parse(encrypt_dict(v, r, bits, "0123")), "x"));
  }
}

TEST(PaddedBytes, Kinds) {
  EXPECT_EQ(qc::get_padded_bytes(nullptr), std::string(32, '\0'));
  const qc::PdfObject lit = parse("(a\\(b)");
  EXPECT_EQ(qc::get_padded_bytes(&lit), std::string("a(b") + std::string(29, '\0'));
  const qc::PdfObject hexs = parse("<4142>");
  EXPECT_EQ(qc::get_padded_bytes(&hexs), std::string("AB") + std::string(30, '\0'));
  const qc::PdfObject num = parse("5");
  EXPECT_EQ(qc::get_padded_bytes(&num), std::string(32, '\0'));
  const std::string longer_text = "(" + std::string(40, 'x') + ")";
  const qc::PdfObject longer = parse(longer_text);
  EXPECT_EQ(qc::get_padded_bytes(&longer), std::string(40, 'x'));
}

// AES-128-CBC with PKCS #7 padding, as a writer would encrypt one string of object (num, gen).
std::string aes_encrypt(std::string_view file_key, std::uint32_t num, std::uint16_t gen,
                        std::string_view plain, std::string_view iv) {
  std::string seed(file_key);
  for (int i = 0; i < 3; ++i) seed += static_cast<char>(num >> (8 * i));
  for (int i = 0; i < 2; ++i) seed += static_cast<char>(gen >> (8 * i));
  seed += "sAlT";
  const std::string key = md5(seed);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  std::string out(plain.size() + 32, '\0');
  int len = 0, tail = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(len + tail));
  return std::string(iv) + out;
}

TEST(DecryptObject, Aes) {
  qc::Decryptor d;
  d.key = std::string("0123456789abcdef");
  d.is_aes = true;
  const std::string iv = "IVIVIVIVIVIVIVIV";
  EXPECT_EQ(d.decrypt_object(7, 0, aes_encrypt(d.key, 7, 0, "hello world", iv)), "hello world");
  EXPECT_EQ(d.decrypt_object(7, 0, aes_encrypt(d.key, 7, 0, std::string(16, 'x'), iv)),
            std::string(16, 'x'));
  EXPECT_EQ(d.decrypt_object(7, 0, iv), "");  // initialisation vector only
  const std::string odd(20, 'z');
  EXPECT_EQ(d.decrypt_object(7, 0, odd), odd);  // not a multiple of 16: unchanged
  EXPECT_EQ(d.decrypt_object(7, 0, "short"), "short");
  EXPECT_EQ(d.decrypt_object(7, 0, ""), "");
  // Bad padding: every decrypted byte comes back.
  const std::string no_pad = aes_encrypt(d.key, 7, 0, std::string(15, 'p') + "\x20", iv);
  EXPECT_EQ(d.decrypt_object(7, 0, no_pad.substr(0, 32)), std::string(15, 'p') + "\x20");
  // A key shorter than 11 bytes gives an object key under 16 bytes: data passes unchanged.
  qc::Decryptor weak{std::string("12345"), true};
  EXPECT_EQ(weak.decrypt_object(1, 0, std::string(32, 'q')), std::string(32, 'q'));
}

TEST(DecryptObject, StringsStayByteExact) {
  qc::Decryptor d{std::string("\x01\x02\x03\x04\x05", 5), false};
  const std::string plain("a\\b(c)d\r\ne\x00\xFF)(", 14);
  const std::string cipher = d.decrypt_object(9, 2, plain);  // RC4 is its own inverse
  std::string octal;
  for (unsigned char c : cipher) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    octal += buf;
  }
  const std::string text = "<< /A (" + octal + ") /B [<" + hex(cipher) + "> /N 5 1 0 R] >>";
  qc::ByteArena arena;
  qc::PdfObject o = qc::decrypt_pdf_object(parse(text), d, 9, 2, arena);
  const qc::PdfObject* a = o.get("A");
  ASSERT_TRUE(a && a->as_string());
  EXPECT_EQ(qc::unescape_literal_string(a->as_string()->bytes), plain);
  const qc::PdfArray& b = *o.get("B")->as_array();
  ASSERT_TRUE(b[0].as_string());  // a hex string becomes a literal string
  EXPECT_EQ(qc::unescape_literal_string(b[0].as_string()->bytes), plain);
  EXPECT_TRUE(b[1].is_name("N"));
  EXPECT_EQ(*b[2].as_int(), 5);
  EXPECT_EQ(b[3].as_ref()->num, 1u);

  qc::PdfObject stream = qc::PdfStream{qc::PdfDict{}, cipher};
  qc::PdfObject ds = qc::decrypt_pdf_object(stream, d, 9, 2, arena);
  EXPECT_EQ(ds.as_stream()->data, plain);
}

// ---- files encrypted by qpdf ---------------------------------------------------------------

bool have_qpdf() { return std::system("qpdf --version >/dev/null 2>&1") == 0; }

// Title bytes with every character that literal-string escaping cares about.
const std::string kTitle = "a(b)c\\d";
const std::string kContent = "BT /F1 12 Tf (Hello) Tj ET";

std::string plain_file() {
  qv_test::PdfWriter w;
  w.add("<< /Type /Catalog /Pages 2 0 R >>");
  w.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  w.add_stream("", kContent);
  w.add("<< /Title (a\\(b\\)c\\\\d) /Producer <FEFF00E9> >>");
  return w.finish(1, "/Info 5 0 R");
}

// Runs qpdf on the plain file; returns the output path, or empty when qpdf failed.
std::string qpdf(const std::string& args) {
  const std::string in = qv_test::write_temp_file(plain_file());
  const std::string out = in + ".enc.pdf";
  const std::string cmd = "qpdf --allow-weak-crypto " + args + " -- '" + in + "' '" + out + "'";
  const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  std::filesystem::remove(in);
  return rc == 0 || WEXITSTATUS(rc) == 3 ? out : "";  // 3: warnings only
}

struct QpdfCase {
  std::string name;
  std::string args;
  std::size_t key_size;
  bool aes;
};

TEST(EncryptedFiles, OpenAndDecrypt) {
  if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
  const QpdfCase cases[] = {
      {"RC4 40-bit R2", "--encrypt '' owner 40", 5, false},
      {"RC4 128-bit R3", "--encrypt '' owner 128 --use-aes=n", 16, false},
      {"AES-128 R4", "--encrypt '' owner 128 --use-aes=y", 16, true},
      {"AES-128 R4, object streams", "--object-streams=generate --encrypt '' owner 128 --use-aes=y",
       16, true},
      {"RC4 128-bit R3, object streams",
       "--object-streams=generate --encrypt '' owner 128 --use-aes=n", 16, false},
  };
  for (const auto& c : cases) {
    const std::string path = qpdf(c.args);
    ASSERT_FALSE(path.empty()) << c.name;
    auto doc = qc::Document::open(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error().display();
    const qc::Document& d = **doc;
    ASSERT_TRUE(d.decryptor().has_value()) << c.name;
    EXPECT_EQ(d.decryptor()->key.size(), c.key_size) << c.name;
    EXPECT_EQ(d.decryptor()->is_aes, c.aes) << c.name;

    // The encryption dictionary is stored in clear: fetched like any object, it still builds the
    // same decryptor.
    ASSERT_TRUE(d.xref().encrypt.has_value()) << c.name;
    auto encrypt = d.get_object(d.xref().encrypt->num);
    ASSERT_TRUE(encrypt.has_value()) << c.name;
    auto again = qc::Decryptor::from_encrypt_dict(*encrypt, d.xref().id.value_or(""));
    ASSERT_TRUE(again.has_value()) << c.name << ": " << again.error().display();
    EXPECT_EQ(again->key, d.decryptor()->key) << c.name;

    const auto meta = d.metadata();
    EXPECT_EQ(meta.title, kTitle) << c.name;
    EXPECT_EQ(meta.producer, "\xC3\xA9") << c.name;

    auto pages = d.page_refs();
    ASSERT_TRUE(pages.has_value() && pages->size() == 1) << c.name;
    auto page = d.get_object((*pages)[0].num);
    ASSERT_TRUE(page.has_value());
    auto content = d.get_object(page->get("Contents")->as_ref()->num);
    ASSERT_TRUE(content.has_value() && content->as_stream()) << c.name;
    std::string data(content->as_stream()->data);
    if (const qc::PdfObject* filter = content->get("Filter"))
      data = qc::decompress_stream(data, *filter).value();
    EXPECT_EQ(data.substr(0, kContent.size()), kContent) << c.name;
  }
}

TEST(EncryptedFiles, Unsupported) {
  if (!have_qpdf()) GTEST_SKIP() << "qpdf not installed";
  const std::pair<std::string, std::string> cases[] = {
      {"--encrypt '' owner 256", "AES-256 encryption (V5/R6) is not yet supported"},
      {"--encrypt user owner 128 --use-aes=y",
       "PDF requires a non-empty user password (not supported)"},
      {"--encrypt user owner 40", "PDF requires a non-empty user password (not supported)"},
  };
  for (const auto& [args, message] : cases) {
    const std::string path = qpdf(args);
    ASSERT_FALSE(path.empty()) << args;
    auto doc = qc::Document::open(path);
    std::filesystem::remove(path);
    ASSERT_FALSE(doc.has_value()) << args;
    EXPECT_EQ(doc.error().display(), message) << args;
  }
}

}  // namespace
