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
  std::string decrypt_object(std::uint32_t object_number, std::uint16_t generation,
                             std::string_view data) const;

  std::string key;
  bool is_aes = false;
};

// Returns `object` with every string and stream inside decrypted; new bytes go to `arena`.
PdfObject decrypt_pdf_object(PdfObject object, const Decryptor& decryptor,
                             std::uint32_t object_number, std::uint16_t generation,
                             ByteArena& arena);
std::string rc4(std::string_view key, std::string_view data);

}  // namespace quorvane_core
