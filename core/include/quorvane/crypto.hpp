#pragma once
// The standard security handler: passwords (user and owner), file key derivation for revisions 2
// to 6, crypt filters, and RC4 / AES-128 / AES-256 object decryption.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/parser/object.hpp"

namespace quorvane_core {

// How one class of data (strings, streams, one named crypt filter) is encrypted.
enum class Cipher : std::uint8_t {
  Identity,  // stored in clear
  Rc4,       // RC4 under a per-object key
  Aes128,    // AES-128-CBC under a per-object key (revision 4)
  Aes256,    // AES-256-CBC under the file key itself (revisions 5 and 6)
};

class Decryptor {
 public:
  // `encrypt` is the encryption dictionary (or a stream whose dictionary is read); `id0` the first
  // element of the trailer ID, or empty; `password` the password as UTF-8 text, tried as the user
  // password and then as the owner password (empty: the empty user password). A password that
  // fits neither fails with an error of kind Password; a handler, version or revision this code
  // does not implement fails with kind Unsupported.
  static Result<Decryptor> from_encrypt_dict(const PdfObject& encrypt, std::string_view id0,
                                             std::string_view password = {});

  // The decrypted bytes of one string, or of one stream's data, of object (num, gen).
  std::string decrypt_string(std::uint32_t num, std::uint16_t gen, std::string_view data) const {
    return decrypt(string_cipher, num, gen, data);
  }
  std::string decrypt_stream(std::uint32_t num, std::uint16_t gen, std::string_view data) const {
    return decrypt(stream_cipher, num, gen, data);
  }
  // How a stream with dictionary `dict` is encrypted: a /Crypt first in its /Filter names its own
  // crypt filter (/Identity when its parameters name none); a metadata stream of a file that
  // leaves metadata in clear is not encrypted; any other stream uses `stream_cipher`.
  Cipher cipher_for_stream(const PdfDict& dict) const;
  // `data` decrypted with `cipher`; never fails: data that is no valid AES message (shorter than
  // one block or not a whole number of blocks) comes back unchanged, and invalid padding keeps
  // every decrypted byte.
  std::string decrypt(Cipher cipher, std::uint32_t num, std::uint16_t gen,
                      std::string_view data) const;

  std::string key;  // the file key: 5 to 16 bytes, 32 for AES-256
  Cipher string_cipher = Cipher::Rc4;
  Cipher stream_cipher = Cipher::Rc4;
  bool encrypt_metadata = true;
  bool owner_password = false;  // the password given was the owner password
  // An AES-256 file whose /Perms copy of the permissions disagrees with /P or /EncryptMetadata.
  bool permissions_altered = false;
  // The named crypt filters of /CF, with their ciphers.
  std::vector<std::pair<std::string, Cipher>> crypt_filters;
  // What a reader is told of the method: handler, version, revision, key length and the cipher of
  // the streams, such as "Standard V4 R4 128-bit AES".
  std::string method;
};

// Returns `object` with every string and stream inside decrypted; new bytes go to `arena`.
PdfObject decrypt_pdf_object(PdfObject object, const Decryptor& decryptor,
                             std::uint32_t object_number, std::uint16_t generation,
                             ByteArena& arena);
// RC4 of `data` under `key`; an empty key returns the data unchanged.
std::string rc4(std::string_view key, std::string_view data);
// The bytes of an optional string object (escapes processed, hex decoded), padded with zero bytes
// to at least 32; anything that is not a string gives 32 zero bytes.
std::string get_padded_bytes(const PdfObject* value);
// A password prepared for revision 6: SASLprep (stringprep profile for user names and passwords)
// of UTF-8 text with unassigned code points allowed; the text unchanged when it is not UTF-8 or
// holds a character the profile prohibits.
std::string saslprep_password(std::string_view password);

}  // namespace quorvane_core
