// The archive: typed, buffered reading and writing of a CqFile.
//
// Numbers are little-endian. Texts use the archive text form that User.dat
// and the other stored files hold:
//   0xFF, 0xFFFE (the Unicode marker), then the length in UTF-16 units:
//     one byte when below 255;
//     else 0xFF and a 16-bit length when below 0xFFFE;
//     else 0xFF, 0xFFFF and a 32-bit length;
//   then the UTF-16LE units, without terminator.
// A text without the marker has the same length tiers and holds 8-bit
// characters in the legacy code page (written by older programs).
//
// Reading past the end, or a length that cannot fit in what is left of the
// file, throws CqArchiveException(endOfFile) before anything is allocated.
// A loading archive reads a memory file in place and a disk file through its
// buffer, taking the file's length once: the file must not change while it
// is read (texts are decoded straight from the buffer).
// A storing archive must be closed with fnClose() (or fnFlush()) to reach its
// file; the destructor flushes quietly as a last resort.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/File.h"

class CqArchive {
 public:
  enum Mode { load, store };

  CqArchive(CqFile& file, Mode mode, size_t bufferSize = 4096);
  ~CqArchive();
  CqArchive(const CqArchive&) = delete;
  CqArchive& operator=(const CqArchive&) = delete;

  bool fnIsLoading() const { return m_mode == load; }
  bool fnIsStoring() const { return m_mode == store; }
  CqFile& fnGetFile() { return m_file; }

  // Raw bytes. fnRead returns how many it got (short only at the end);
  // fnReadExact throws when fewer are left.
  size_t fnRead(void* buffer, size_t count);
  void fnReadExact(void* buffer, size_t count);
  void fnWrite(const void* buffer, size_t count);

  // Bytes left between the read position and the end of the file.
  uint64_t fnRemaining() const;

  // Loading, for a reader that parses a record where it stands: the bytes
  // read ahead and not taken yet, first made `count` long where the buffer
  // and the file allow (fewer near the end of the file or for a count
  // beyond the buffer); and taking `count` of them (at most as many as
  // were shown).
  std::span<const uint8_t> fnPeek(size_t count);
  void fnTake(size_t count);

  // Reads archive values from bytes in memory (those fnPeek shows). Each
  // fnTake is false, taking nothing, when the bytes do not hold the value
  // whole; a text is taken only in the usual short form (the Unicode marker
  // and a one-byte length), onto the end of `out`.
  class CqSpanReader {
   public:
    explicit CqSpanReader(std::span<const uint8_t> bytes) : m_pAt(bytes.data()), m_pEnd(bytes.data() + bytes.size()) {}
    bool fnTakeNumber(uint32_t& value);
    bool fnTakeShortString(std::u16string& out);
    // The same into `out`, which has room for `room` units; `units` is
    // then how many the text took.
    bool fnTakeShortString(char16_t* out, size_t room, size_t& units);
    size_t fnLeft() const { return static_cast<size_t>(m_pEnd - m_pAt); }

   private:
    const uint8_t* m_pAt;
    const uint8_t* m_pEnd;
  };

  template <class T>
    requires std::is_arithmetic_v<T>
  CqArchive& operator<<(T value) {
    fnRequire(store);
    uint8_t bytes[sizeof(T)];
    fnEncode(value, bytes);
    fnWrite(bytes, sizeof(T));
    return *this;
  }

  template <class T>
    requires std::is_arithmetic_v<T>
  CqArchive& operator>>(T& value) {
    fnRequire(load);
    if (m_nFilled - m_nPos >= sizeof(T)) {
      fnDecode(fnBytes() + m_nPos, value);
      m_nPos += sizeof(T);
      return *this;
    }
    uint8_t bytes[sizeof(T)];
    fnReadExact(bytes, sizeof(T));
    fnDecode(bytes, value);
    return *this;
  }

  CqArchive& operator<<(std::u16string_view text) {
    fnWriteString(text);
    return *this;
  }
  CqArchive& operator<<(const std::u16string& text) {
    fnWriteString(text);
    return *this;
  }
  CqArchive& operator>>(std::u16string& text) {
    text = fnReadString();
    return *this;
  }

  // The archive text form, always written with the Unicode marker.
  void fnWriteString(std::u16string_view text);
  // The same form made in memory, for a caller that writes many texts in
  // one piece: the bytes `text` takes (at most 10 + 2 units), and those
  // bytes written at `out`, returning their end. No text may be longer
  // than 0xFFFFFFFE units.
  static size_t fnStringBytes(std::u16string_view text);
  static uint8_t* fnEncodeString(std::u16string_view text, uint8_t* out);
  // A number made in memory the same way (4 bytes), returning the end.
  static uint8_t* fnEncodeNumber(uint32_t value, uint8_t* out) {
    fnEncode(value, out);
    return out + 4;
  }
  std::u16string fnReadString();
  // Reads a text onto the end of `out`; on an exception `out` may have
  // grown by part of the text.
  void fnAppendString(std::u16string& out);

  // Element counts of stored collections: 16 bits below 0xFFFF, else 0xFFFF
  // and 32 bits.
  void fnWriteCount(uint32_t count);
  uint32_t fnReadCount();

  void fnFlush();
  void fnClose();

 private:
  void fnRequire(Mode mode) const;
  void fnFill();
  // Makes the next `count` bytes (at most the buffer's size) stand in the
  // buffer; false when the file has fewer.
  bool fnEnsureBuffered(size_t count);
  const uint8_t* fnBytes() const { return m_pView ? m_pView : m_buffer.data(); }
  uint32_t fnReadLengthTier(uint8_t first);

  template <class T>
  static void fnEncode(T value, uint8_t* out) {
    if constexpr (std::is_same_v<T, bool>) {
      out[0] = value ? 1 : 0;
    } else {
      using U = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, int32_t, int64_t>, T>>;
      U u;
      static_assert(sizeof(U) == sizeof(T));
      __builtin_memcpy(&u, &value, sizeof(T));
      for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
    }
  }
  template <class T>
  static void fnDecode(const uint8_t* in, T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      value = in[0] != 0;
    } else {
      using U = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, int32_t, int64_t>, T>>;
      U u = 0;
      for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<U>(static_cast<U>(in[i]) << (8 * i));
      __builtin_memcpy(&value, &u, sizeof(T));
    }
  }

  CqFile& m_file;
  Mode m_mode;
  std::vector<uint8_t> m_buffer;
  size_t m_nBufferSize;
  size_t m_nPos = 0;     // load: next byte in fnBytes()
  size_t m_nFilled = 0;  // load: bytes valid in fnBytes()
  // load: a memory file's bytes, read in place (no buffer), else null.
  const uint8_t* m_pView = nullptr;
  // store: a memory file, written straight (no buffer), else null.
  CqMemFile* m_pMemory = nullptr;
  // load from disk: the file's length and position, taken once and then
  // followed, so that no read asks the file for them again.
  uint64_t m_nFileLength = 0;
  uint64_t m_nFilePos = 0;
  bool m_bClosed = false;
};
