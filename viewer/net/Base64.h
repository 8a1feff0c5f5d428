// The Base64 coder of the service coding: the RFC 4648 alphabet with "="
// padding, and a decoder with the service's own stopping rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CqBase64 {
 public:
  // The characters fnBase64Encode writes for `bytes` input, NUL included.
  static constexpr size_t fnEncodedSize(size_t bytes) { return (bytes + 2) / 3 * 4 + 1; }
  // The most bytes fnBase64Decode can write for a text of `chars` characters.
  static constexpr size_t fnDecodedSizeBound(size_t chars) { return (chars + 3) / 4 * 3; }

  // Writes the Base64 text of `input` and a NUL into `output` and returns the
  // characters written including the NUL (4 per started group of 3 bytes, plus
  // 1). An output smaller than fnEncodedSize gets nothing and the result is 0.
  int fnBase64Encode(std::span<char> output, std::span<const uint8_t> input) const;
  std::string fnBase64Encode(std::span<const uint8_t> input) const;

  // Decodes `text` (which ends at its end or at a NUL) into `output`.
  // A leading "+ " is skipped; a text beginning with a carriage return gives 0.
  // Groups of four are read until a group ending in "=", a NUL or a carriage
  // return; the result is then the byte count. Any other character outside
  // the alphabet ends decoding with -1, the complete groups before it staying
  // written. `*count` (when given) is set after every group, so it holds the
  // bytes written even when the result is -1; it is not touched when no group
  // was read. An output too small for the next group also gives -1.
  int fnBase64Decode(std::span<uint8_t> output, std::string_view text, int* count) const;
  // The same into a vector holding the bytes of every complete group; the
  // result is the decoder's result.
  int fnBase64Decode(std::vector<uint8_t>& output, std::string_view text) const;
};
