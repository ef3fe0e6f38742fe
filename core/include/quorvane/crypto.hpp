#pragma once
// The standard security handler: file key derivation and RC4 / AES-128 object decryption.

#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/parser/object.hpp"

namespace quorvane_core {

class Decryptor {
 public:
  // `encrypt` is the encryption dictionary (or a stream whose dictionary is read); `id0` the first
  // element of the trailer ID, or empty.
  static Result<Decryptor> from_encrypt_dict(const PdfObject& encrypt, std::string_view id0);
  // The decrypted bytes of one string or stream of object (object_number, generation).
  std::string decrypt_object(std::uint32_t object_number, std::uint16_t generation,
                             std::string_view data) const;

  std::string key;
  bool is_aes = false;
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

}  // namespace quorvane_core
