// Stream filters: Flate (libdeflate first, zlib streaming inflate as the reference path), Brotli,
// LZW, ASCII85, ASCIIHex, RunLength, and the PNG row predictors of cross-reference streams.

#include "quorvane/parser/filters.hpp"

#include <brotli/decode.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "quorvane/parser/strings.hpp"

namespace quorvane_core {

namespace {

constexpr std::size_t kInflateChunk = 32768;

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

// A decoded buffer may be kept for long (object streams live as long as their document): give
// back a capacity much larger than the bytes.
void trim_capacity(std::string& s) {
  if (s.capacity() - s.size() > s.size() / 2 + 4096) s.shrink_to_fit();
}

// Whole-buffer decoding with libdeflate into a guessed output size that grows a few times, never
// beyond `cap`. It only reports success for a complete, checksummed zlib stream; everything else
// (damaged or truncated data, output larger than the last guess or the cap) goes to the zlib
// path, which defines the behaviour for those cases.
bool inflate_fast(std::string_view in, std::string& out, std::size_t cap) {
  libdeflate_decompressor* d = thread_decompressor();
  if (!d || in.size() < 6) return false;
  // Content streams inflate to a few times their size; one guess of 8x covers most of them.
  // Ratios above 512 (blank images, say) go to the streaming path.
  constexpr std::size_t kMaxGuess = std::size_t{1} << 30;
  if (in.size() > kMaxGuess / 8) return false;
  const std::size_t limit = std::min(kMaxGuess, cap);
  std::size_t guess = std::min(std::max<std::size_t>(in.size() * 8, 16384), limit);
  for (int attempt = 0; attempt < 3; ++attempt) {
    libdeflate_result r = LIBDEFLATE_BAD_DATA;
    out.clear();
    out.resize_and_overwrite(guess, [&](char* p, std::size_t n) -> std::size_t {
      std::size_t in_used = 0, produced = 0;
      r = libdeflate_zlib_decompress_ex(d, in.data(), in.size(), p, n, &in_used, &produced);
      return r == LIBDEFLATE_SUCCESS ? produced : 0;
    });
    if (r == LIBDEFLATE_SUCCESS) {
      trim_capacity(out);
      return true;
    }
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE || guess >= limit) break;
    guess = std::min(guess * 8, limit);
  }
  out.clear();
  out.shrink_to_fit();
  return false;
}

// zlib streaming inflate. Truncated input yields what was decoded; any inflater error fails.
// Output stops at `cap` bytes (one more is decoded to tell a stream of exactly `cap` bytes from a
// longer one).
Result<std::string> inflate_zlib(std::string_view in, std::size_t cap, bool* truncated,
                                 std::string* damage) {
  const std::size_t room_limit = cap == kNoCap ? cap : cap + 1;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return fail_msg("flate decompression failed");
  std::size_t in_off = 0;
  bool done = false, failed = false, ended_early = false;
  std::string out;
  std::size_t used = 0;
  while (!done) {
    if (used >= room_limit) {
      out.resize(cap);
      if (truncated) *truncated = true;
      break;
    }
    const std::size_t grow = out.empty() ? std::max(kInflateChunk, in.size() * 4)
                                         : std::max(out.size() * 2, kInflateChunk);
    out.resize_and_overwrite(std::min(grow, room_limit), [&](char* p, std::size_t n) -> std::size_t {
      while (used < n) {
        if (zs.avail_in == 0 && in_off < in.size()) {
          const std::size_t take = std::min<std::size_t>(in.size() - in_off, UINT_MAX);
          zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + in_off));
          zs.avail_in = static_cast<uInt>(take);
          in_off += take;
        }
        const std::size_t room = std::min<std::size_t>(n - used, UINT_MAX);
        zs.next_out = reinterpret_cast<Bytef*>(p + used);
        zs.avail_out = static_cast<uInt>(room);
        const int ret = inflate(&zs, Z_NO_FLUSH);
        used += room - zs.avail_out;
        if (ret == Z_STREAM_END) {
          done = true;
          break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
          failed = done = true;
          break;
        }
        if (zs.avail_in == 0 && in_off >= in.size() && zs.avail_out > 0) {
          done = ended_early = true;  // the input ended before the stream did
          break;
        }
      }
      return used;
    });
  }
  inflateEnd(&zs);
  // Damaged data (a bad checksum, a broken block) after some output keeps what was decoded, as
  // does input cut short: the text before the damage is usually intact.
  if (failed && used == 0) return fail_msg("flate decompression failed");
  if (damage && (failed || ended_early)) {
    *damage = (failed ? "flate data damaged after " : "flate data cut short after ") +
              std::to_string(used) + " decoded bytes; kept them";
  }
  trim_capacity(out);
  return out;
}

// Brotli streaming decode with the same cap rule as inflate_zlib. Damage after some output keeps
// what was decoded.
Result<std::string> decode_brotli_stream(std::string_view in, std::size_t cap, bool* truncated,
                                         std::string* damage) {
  struct Deleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, Deleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return fail_msg("brotli decompression failed");
  const std::size_t room_limit = cap == kNoCap ? cap : cap + 1;
  std::string out;
  std::size_t used = 0;
  std::size_t avail_in = in.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (used >= room_limit) {
      out.resize(cap);
      if (truncated) *truncated = true;
      return out;
    }
    const std::size_t grow = out.empty() ? std::max(kInflateChunk, in.size() * 4)
                                         : std::max(out.size() * 2, kInflateChunk);
    out.resize_and_overwrite(std::min(grow, room_limit), [&](char* p, std::size_t n) {
      std::size_t avail_out = n - used;
      auto* next_out = reinterpret_cast<std::uint8_t*>(p + used);
      r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out,
                                        nullptr);
      used = n - avail_out;
      return used;
    });
  }
  if (r == BROTLI_DECODER_RESULT_ERROR && used == 0)
    return fail_msg("brotli decompression failed");
  if (damage && r != BROTLI_DECODER_RESULT_SUCCESS) {
    *damage = (r == BROTLI_DECODER_RESULT_ERROR ? "brotli data damaged after "
                                                : "brotli data cut short after ") +
              std::to_string(used) + " decoded bytes; kept them";
  }
  if (out.size() > cap) {
    out.resize(cap);
    if (truncated) *truncated = true;
  }
  trim_capacity(out);
  return out;
}

// Names of filters whose data is meant to stay encoded here (image codecs, decryption).
bool is_pass_through_filter(std::string_view name) {
  return name == "DCTDecode" || name == "JPXDecode" || name == "CCITTFaxDecode" ||
         name == "JBIG2Decode" || name == "Crypt";
}

// LZW entries as (prefix entry, last byte): entry k is entry `prefix` followed by `last`. Only
// codes below 4096 can be read, so entries past that are counted but not stored.
struct LzwEntry {
  std::uint32_t prefix;
  std::uint32_t len;
  std::uint8_t first;
  std::uint8_t last;
};

constexpr std::uint32_t kLzwClear = 256;
constexpr std::uint32_t kLzwEnd = 257;
constexpr std::uint32_t kLzwInitial = 258;
constexpr std::uint32_t kLzwStored = 4096;

void lzw_output(const std::vector<LzwEntry>& table, std::uint32_t code, std::string& out) {
  const std::size_t len = table[code].len;
  const std::size_t start = out.size();
  out.resize(start + len);
  char* p = out.data() + start;
  for (std::size_t k = len; k-- > 0;) {
    p[k] = static_cast<char>(table[code].last);
    code = table[code].prefix;
  }
}

// Cuts a decoder's output back to its cap; true when it was longer.
bool cut_to(std::string& out, std::size_t max_out, bool* truncated) {
  if (out.size() <= max_out) return false;
  out.resize(max_out);
  if (truncated) *truncated = true;
  return true;
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

}  // namespace

Result<std::string> decompress_stream(std::string_view data, const PdfObject& filter,
                                      const Limits& limits, std::string* limit_hit,
                                      std::string* damage) {
  // Every stage is held to the cap of the stream's encoded size, so chained filters cannot
  // multiply their expansions.
  const std::size_t cap = stream_cap(limits, data.size());
  bool truncated = false;
  auto report = [&](Result<std::string> out) {
    if (truncated && out && limit_hit)
      *limit_hit = "decoded data cut at " + std::to_string(cap) + " bytes";
    return out;
  };
  // Each filter's repair note, joined in chain order.
  std::string note;
  auto noted = [&](Result<std::string> out) {
    if (!note.empty() && damage) *damage = std::move(note);
    return out;
  };
  auto add_note = [&](const std::string& one) {
    if (one.empty()) return;
    if (!note.empty()) note += "; ";
    note += one;
  };
  if (const PdfName* name = filter.as_name()) {
    std::string one;
    auto out = apply_single_filter(data, name->bytes, cap, &truncated, &one);
    add_note(one);
    return noted(report(std::move(out)));
  }
  const PdfArray* chain = filter.as_array();
  if (!chain) return std::string(data);
  std::string current(data);
  std::size_t applied = 0;
  for (const PdfObject& element : *chain) {
    const PdfName* name = element.as_name();
    if (!name) continue;
    if (applied == limits.filter_chain) {
      if (limit_hit)
        *limit_hit = "filter chain cut after " + std::to_string(applied) + " filters";
      return noted(std::move(current));
    }
    ++applied;
    std::string one;
    auto next = apply_single_filter(current, name->bytes, cap, &truncated, &one);
    add_note(one);
    if (!next) return next;
    current = std::move(*next);
  }
  return noted(report(std::move(current)));
}

Result<std::string> apply_single_filter(std::string_view data, std::string_view name,
                                        std::size_t max_out, bool* truncated,
                                        std::string* damage) {
  if (name == "FlateDecode") return decompress_flate(data, max_out, truncated, damage);
  if (name == "BrotliDecode") return decode_brotli(data, max_out, truncated, damage);
  if (name == "LZWDecode") return decompress_lzw(data, max_out, truncated);
  if (name == "ASCII85Decode") return decode_ascii85(data, max_out, truncated);
  if (name == "ASCIIHexDecode") return decode_ascii_hex(data, max_out, truncated);
  if (name == "RunLengthDecode") return decode_run_length(data, max_out, truncated);
  // Image codecs, Crypt, unknown names: the stored bytes. An unknown name is reported: whatever
  // reads the stream gets bytes it cannot make sense of.
  if (damage && !is_pass_through_filter(name))
    *damage = "unsupported filter /" + utf8_lossy_text(name) + "; data left encoded";
  if (data.size() > max_out) {
    if (truncated) *truncated = true;
    return std::string(data.substr(0, max_out));
  }
  return std::string(data);
}

Result<std::string> decompress_flate(std::string_view data, std::size_t max_out, bool* truncated,
                                     std::string* damage) {
  std::string out;
  if (inflate_fast(data, out, max_out)) return out;
  return inflate_zlib(data, max_out, truncated, damage);
}

Result<std::string> decode_brotli(std::string_view data, std::size_t max_out, bool* truncated,
                                  std::string* damage) {
  return decode_brotli_stream(data, max_out, truncated, damage);
}

Result<std::string> decompress_lzw(std::string_view data, std::size_t max_out, bool* truncated) {
  std::string out;
  if (data.empty()) return out;
  std::vector<LzwEntry> table;
  table.reserve(kLzwStored);
  for (std::uint32_t b = 0; b < 256; ++b)
    table.push_back({0, 1, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b)});
  table.push_back({0, 0, 0, 0});  // clear
  table.push_back({0, 0, 0, 0});  // end of data
  std::uint32_t size = kLzwInitial;  // logical table size; entries past 4096 are not stored
  std::uint32_t width = 9;
  bool have_prev = false;
  std::uint32_t prev = 0;  // index of the entry output last

  auto append = [&](std::uint32_t prefix, std::uint8_t last) {
    if (size < kLzwStored) {
      table.push_back({prefix, table[prefix].len + 1, table[prefix].first, last});
    }
    if (size <= kLzwStored) ++size;  // saturates: every readable code is below it anyway
    while (width < 12 && size >= (1u << width) - 1) ++width;
  };

  // Entries are at most 4,096 bytes long, so the output may pass the cap by less than that before
  // the loop stops; the excess is cut at the end.
  const std::size_t total_bits = data.size() * 8;
  std::size_t bit = 0;
  while (bit + width <= total_bits) {
    if (cut_to(out, max_out, truncated)) break;
    std::uint32_t code = 0;
    for (std::uint32_t k = 0; k < width; ++k, ++bit) {
      const auto byte = static_cast<std::uint8_t>(data[bit >> 3]);
      code = (code << 1) | ((byte >> (7 - (bit & 7))) & 1);
    }
    if (code == kLzwClear) {
      table.resize(kLzwInitial);
      size = kLzwInitial;
      width = 9;
      have_prev = false;
      continue;
    }
    if (code == kLzwEnd) break;
    if (!have_prev) {
      // A first code not yet in the table has nothing to build on: the data ends here.
      if (code >= size) break;
      lzw_output(table, code, out);
      prev = code;
      have_prev = true;
      continue;
    }
    if (code < size) {
      lzw_output(table, code, out);
      append(prev, table[code].first);
      prev = code;
    } else {
      // The code being defined right now: previous entry plus its own first byte. It is stored
      // at the next free index, whatever code the data used for it.
      const std::uint32_t index = size;
      append(prev, table[prev].first);
      lzw_output(table, index, out);
      prev = index;
    }
  }
  cut_to(out, max_out, truncated);
  return out;
}

Result<std::string> decode_ascii85(std::string_view data, std::size_t max_out, bool* truncated) {
  std::string out;
  out.reserve(std::min(data.size() / 5 * 4 + 4, max_out));
  std::array<std::uint32_t, 5> group{};
  std::size_t count = 0;
  auto emit = [&](std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::uint32_t c : group) value = value * 85 + c;
    const auto v = static_cast<std::uint32_t>(value);  // wraps modulo 2^32
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    out.append(b, bytes);
  };
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto ch = static_cast<std::uint8_t>(data[i]);
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') continue;
    if (ch == 'z') {
      if (count != 0) return fail_msg("invalid ASCII85: z mid-group");
      if (out.size() >= max_out) {
        if (truncated) *truncated = true;
        break;
      }
      out.append(4, '\0');
      continue;
    }
    if (ch == '~') {
      if (i + 1 < data.size() && data[i + 1] == '>') break;
      return fail_msg("invalid ASCII85: lone ~");
    }
    if (ch < '!' || ch > 'u') return fail_msg("invalid ASCII85 character");
    group[count++] = ch - '!';
    if (count == 5) {
      emit(4);
      count = 0;
    }
  }
  if (count >= 2) {
    for (std::size_t k = count; k < 5; ++k) group[k] = 'u' - '!';
    emit(count - 1);
  }
  cut_to(out, max_out, truncated);  // only "z" expands beyond the input, four bytes at a time
  return out;
}

Result<std::string> decode_ascii_hex(std::string_view data, std::size_t max_out, bool* truncated) {
  std::string out;
  out.reserve(data.size() / 2 + 1);
  int high = -1;
  for (unsigned char b : data) {
    if (b == '>') break;
    const int v = hex_digit_value(b);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>((high << 4) | v);
      high = -1;
    }
  }
  if (high >= 0) out += static_cast<char>(high << 4);
  cut_to(out, max_out, truncated);  // the output is never longer than half the input
  return out;
}

Result<std::string> decode_run_length(std::string_view data, std::size_t max_out,
                                      bool* truncated) {
  std::string out;
  out.reserve(std::min(data.size() * 2, max_out));
  std::size_t i = 0;
  while (i < data.size()) {
    if (cut_to(out, max_out, truncated)) break;  // a run adds at most 128 bytes
    const auto len = static_cast<std::uint8_t>(data[i++]);
    if (len == 128) break;
    if (len < 128) {
      const std::size_t run = std::size_t{len} + 1;
      if (data.size() - i < run) return fail_msg("RunLength: unexpected end of data");
      out.append(data.substr(i, run));
      i += run;
    } else {
      if (i >= data.size()) return fail_msg("RunLength: unexpected end of data");
      out.append(257 - len, data[i++]);
    }
  }
  cut_to(out, max_out, truncated);
  return out;
}

Result<std::string> apply_png_predictor(std::string_view data, std::size_t columns,
                                        std::uint8_t predictor) {
  if (predictor <= 9) return std::string(data);
  if (columns == 0) return fail_msg("PNG predictor with /Columns 0");
  // A row is one type byte and `columns` data bytes; a row larger than the data means the
  // Columns value is wrong (and a huge one would overflow the row size).
  if (columns >= data.size()) {
    return fail_msg("PNG predictor: /Columns " + std::to_string(columns) +
                    " exceeds the data (" + std::to_string(data.size()) + " bytes)");
  }
  const std::size_t row_size = columns + 1;
  std::string out;
  out.reserve(data.size() - data.size() / row_size + row_size);
  std::vector<std::uint8_t> prev(columns, 0), cur(columns, 0);
  std::size_t off = 0;
  for (; data.size() - off >= row_size; off += row_size) {
    const auto type = static_cast<std::uint8_t>(data[off]);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(data.data() + off + 1);
    for (std::size_t k = 0; k < columns; ++k) {
      const int a = k ? cur[k - 1] : 0;
      const int b = prev[k];
      const int c = k ? prev[k - 1] : 0;
      int pred = 0;
      switch (type) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: pred = paeth(a, b, c); break;
        default: break;
      }
      cur[k] = static_cast<std::uint8_t>(raw[k] + pred);
    }
    out.append(reinterpret_cast<const char*>(cur.data()), columns);
    std::swap(prev, cur);
  }
  out.append(data.substr(off));  // a short trailing piece stays as stored
  return out;
}

}  // namespace quorvane_core
