/*
 * Reads zip archives through minizip, feeding it from a CqZipStream that wraps either a duplicated
 * or opened file descriptor (read with pread relative to a base position) or a caller's memory
 * buffer. fnOpen sets up the stream and hands minizip the stream callbacks, then fnBuildIndex
 * walks the central directory once into m_entries and two name maps, one exact and one with ASCII
 * letters folded. Extraction reopens an entry at its saved directory position and reads it in
 * blocks while counting the bytes delivered; fnFinishEntry then checks that count and minizip's
 * close result. One entry is open at a time: gets, finds, and file or handle extraction close it
 * first, while memory extraction keeps it open across calls. The free functions check the handle's
 * kind and forward to the reader.
 */
#include "library/ZipReader.h"

#include <fcntl.h>
#include <ioapi.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/ZipWriter.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// Size of the stack buffer that file and handle extraction read the entry through.
constexpr size_t kBlock = 16384;
// Reads of at least this many bytes bypass the read-ahead and go straight into the caller's
// buffer; shorter reads refill the cache with a block of this size.
constexpr size_t kReadAhead = 65536;

// The source minizip reads through: a duplicated descriptor or a buffer.
struct CqZipStream {
  // True for both descriptor kinds (handle and path); false means m_pBuffer and m_nLength describe
  // the source.
  bool m_bIsHandle = false;
  // fnOpen leaves this true; when false, tell reports 0 and every seek fails for a descriptor
  // source.
  bool m_bCanSeek = true;
  int m_hFile = -1;
  // Set by a failed pread and reported to minizip through fnStreamError; nothing clears it again.
  bool m_bError = false;
  uint64_t m_nBase = 0;  // where the archive starts inside the file
  const uint8_t* m_pBuffer = nullptr;
  uint64_t m_nLength = 0;
  uint64_t m_nPos = 0;  // relative to m_nBase for handles
  std::vector<uint8_t> m_cache;  // read-ahead of a handle, from m_nCacheAt
  uint64_t m_nCacheAt = 0;

  // Closes only the descriptor this stream owns; a memory buffer stays the caller's.
  ~CqZipStream() {
    if (m_hFile >= 0) ::close(m_hFile);
  }
};

// unzOpen2_64 passes its path argument to this callback, and fnOpen passes &m_stream there, so the
// stream itself becomes the opaque file pointer that every other callback receives.
voidpf ZCALLBACK fnStreamOpen(voidpf, const void* stream, int) { return const_cast<void*>(stream); }

// One pread into `buf`; false on a read error.
bool fnPreadAll(CqZipStream* st, uint8_t* buf, size_t size, uint64_t at, size_t& got) {
  got = 0;
  // Loops because pread may return fewer bytes than asked, reading at m_nBase + at so positions
  // stay relative to the archive start. A zero return (end of file) stops with got short and still
  // returns true, so callers see a short count rather than an error.
  while (got < size) {
    ssize_t n = ::pread(st->m_hFile, buf + got, size - got, static_cast<off_t>(st->m_nBase + at + got));
    // An interrupted call is retried rather than treated as failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st->m_bError = true;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Serves minizip's reads from m_nPos and advances it by what was delivered; a return below size
// means end of data or a read error.
uLong ZCALLBACK fnStreamRead(voidpf, voidpf s, void* buf, uLong size) {
  auto* st = static_cast<CqZipStream*>(s);
  auto* out = static_cast<uint8_t*>(buf);
  if (st->m_bIsHandle) {
    // minizip reads headers a byte or a word at a time: serve those from a
    // read-ahead block, and large reads straight from the file.
    uLong done = 0;
    while (done < size) {
      const uint64_t pos = st->m_nPos;
      // Cache hit: copy as much as both the request and the cached bytes after pos allow. E.g. a
      // 65536-byte cache at 1000, pos 1010 and 4 bytes wanted copies 4 bytes from cache offset 10.
      if (pos >= st->m_nCacheAt && pos < st->m_nCacheAt + st->m_cache.size()) {
        size_t k = static_cast<size_t>(std::min<uint64_t>(size - done, st->m_nCacheAt + st->m_cache.size() - pos));
        std::memcpy(out + done, st->m_cache.data() + (pos - st->m_nCacheAt), k);
        done += static_cast<uLong>(k);
        st->m_nPos += k;
        continue;
      }
      size_t got = 0;
      // A large remainder is read directly into the caller's buffer and the loop stops, whatever
      // count came back.
      if (size - done >= kReadAhead) {
        bool ok = fnPreadAll(st, out + done, size - done, pos, got);
        (void)ok;  // a failed read has set the error flag
        done += static_cast<uLong>(got);
        st->m_nPos += got;
        break;
      }
      // Refill: the cache then starts at pos. A failed read empties it so no stale bytes are
      // served; an empty cache at end of file ends the loop with a short count.
      st->m_cache.resize(kReadAhead);
      bool ok = fnPreadAll(st, st->m_cache.data(), kReadAhead, pos, got);
      st->m_cache.resize(ok ? got : 0);
      st->m_nCacheAt = pos;
      if (!ok || got == 0) break;  // a read error would fail the same way again
    }
    return done;
  }
  // A seek may have put the position past the end: nothing is left then.
  uint64_t left = st->m_nPos < st->m_nLength ? st->m_nLength - st->m_nPos : 0;
  // Memory source: e.g. length 100, position 90 and 30 bytes wanted copy 10 bytes and move the
  // position to 100.
  uLong n = static_cast<uLong>(std::min<uint64_t>(left, size));
  if (n) std::memcpy(buf, st->m_pBuffer + st->m_nPos, n);
  st->m_nPos += n;
  return n;
}

// The archive is only read: every write reports zero bytes written.
uLong ZCALLBACK fnStreamWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK fnStreamTell(voidpf, voidpf s) {
  auto* st = static_cast<CqZipStream*>(s);
  // Positions are relative to m_nBase, so a tell of 0 is the archive's first byte.
  if (st->m_bIsHandle && !st->m_bCanSeek) return 0;
  return st->m_nPos;
}

// Returns 0 on success and nonzero otherwise. SEEK_END on a descriptor uses the file's current
// size minus m_nBase, so bytes before the base are never reachable.
long ZCALLBACK fnStreamSeek(voidpf, voidpf s, ZPOS64_T offset, int origin) {
  auto* st = static_cast<CqZipStream*>(s);
  if (st->m_bIsHandle && !st->m_bCanSeek) return 29;
  switch (origin) {
    // No bound check: a position past the end is kept, and reads there deliver nothing.
    case ZLIB_FILEFUNC_SEEK_SET: st->m_nPos = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: st->m_nPos += offset; break;
    case ZLIB_FILEFUNC_SEEK_END: {
      uint64_t end = st->m_nLength;
      if (st->m_bIsHandle) {
        struct stat sb {};
        if (fstat(st->m_hFile, &sb) != 0) return 29;
        // A file shorter than the base counts as empty.
        end = static_cast<uint64_t>(sb.st_size) > st->m_nBase ? static_cast<uint64_t>(sb.st_size) - st->m_nBase : 0;
      }
      st->m_nPos = end + offset;
      break;
    }
    default: return 19;
  }
  return 0;
}

int ZCALLBACK fnStreamClose(voidpf, voidpf) { return 0; }  // the reader owns the stream

// Only a descriptor source can report an error; memory reads cannot fail.
int ZCALLBACK fnStreamError(voidpf, voidpf s) {
  auto* st = static_cast<CqZipStream*>(s);
  return st->m_bIsHandle && st->m_bError ? 1 : 0;
}

// Move-only owner of one descriptor, -1 meaning none. Move assignment swaps, so the previous
// descriptor passes to the moved-from object and is closed when that object is destroyed.
struct CqFd {
  int m_fd = -1;
  explicit CqFd(int fd = -1) : m_fd(fd) {}
  ~CqFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CqFd(const CqFd&) = delete;
  CqFd& operator=(const CqFd&) = delete;
  CqFd(CqFd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
  CqFd& operator=(CqFd&& o) noexcept {
    std::swap(m_fd, o.m_fd);
    return *this;
  }
};

// Attributes of the program from the 32-bit external attributes.
uint32_t fnAttributesFromExternal(uint32_t e) {
  // The base value is 0x90 when bit 30 or bit 4 of the external value is set, otherwise 0x80; bits
  // 5, 1 and 2 are then copied across unchanged.
  uint32_t a = (e & (1u << 30)) || (e & 0x10) ? 0x90 : 0x80;
  if (e & 0x20) a |= 0x20;
  if (e & 0x02) a |= 0x02;
  if (e & 0x04) a |= 0x04;
  // E.g. external 0x81A40000 has bit 23 set and bit 0 clear, so it gives 0x80; external 0 gives
  // 0x81.
  if (!(e & (1u << 23)) || (e & 0x01)) a |= 0x01;
  return a;
}

// The date is read as local time, with tm_isdst -1 letting mktime choose daylight saving. tm_unz
// months are already zero-based and its year is the full year, so only the year needs the 1900
// offset; a date mktime cannot represent gives 0.
int64_t fnDosToUnix(const tm_unz& d) {
  struct tm t {};
  t.tm_sec = static_cast<int>(d.tm_sec);
  t.tm_min = static_cast<int>(d.tm_min);
  t.tm_hour = static_cast<int>(d.tm_hour);
  t.tm_mday = static_cast<int>(d.tm_mday);
  t.tm_mon = static_cast<int>(d.tm_mon);
  t.tm_year = static_cast<int>(d.tm_year) - 1900;
  t.tm_isdst = -1;
  time_t r = mktime(&t);
  return r == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(r);
}

// The name as UTF-16: UTF-8 when the entry says so (flag bit 11, or an
// Info-ZIP Unicode path field whose CRC matches the raw name) and when a Unix
// tool stored a valid UTF-8 name (Unix tools store names in the locale's
// code set, which is UTF-8 here); otherwise the legacy code page.
std::u16string fnDecodeName(const std::string& raw, uint32_t flags, uint32_t madeBy,
                            const std::vector<uint8_t>& extra) {
  // Order matters: the flag wins, then pure ASCII is widened byte for byte, then the Unicode path
  // field, then the host check, and last the legacy code page.
  if (flags & 0x800) return fnUtf8ToUtf16(raw);
  if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::u16string(raw.begin(), raw.end());  // plain ASCII reads the same in every code page
  size_t p = 0;
  // Walks the extra field as little-endian tag and size records; a record that claims more bytes
  // than remain stops the walk.
  while (p + 4 <= extra.size()) {
    uint16_t tag = static_cast<uint16_t>(extra[p] | extra[p + 1] << 8);
    uint16_t size = static_cast<uint16_t>(extra[p + 2] | extra[p + 3] << 8);
    if (p + 4 + size > extra.size()) break;
    // Only version 1 of the field is used: after the version byte come the CRC-32 of the raw name
    // and then the UTF-8 name, hence the 5-byte minimum and the size - 5 name bytes.
    if (tag == 0x7075 && size >= 5 && extra[p + 4] == 1) {
      uint32_t crc = static_cast<uint32_t>(extra[p + 5]) | static_cast<uint32_t>(extra[p + 6]) << 8 |
                     static_cast<uint32_t>(extra[p + 7]) << 16 | static_cast<uint32_t>(extra[p + 8]) << 24;
      // The CRC is taken over the stored raw name, so a field that no longer matches the name is
      // ignored and decoding falls through.
      uLong real = crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
      if (crc == real) return fnUtf8ToUtf16(std::string_view(reinterpret_cast<const char*>(&extra[p + 9]), size - 5));
    }
    p += 4 + size;
  }
  // The host is the upper byte of "version made by"; e.g. 0x031E gives 3.
  const uint32_t host = madeBy >> 8;
  if (host == 3 || host == 19) {
    std::u16string utf16 = fnUtf8ToUtf16(raw);
    // Only a name whose conversion comes back byte for byte is accepted; anything else falls to
    // the legacy code page.
    if (fnUtf16ToUtf8(utf16) == raw) return utf16;
  }
  return fnLegacyToUtf16(raw);
}

// Splits a relative target at "/" and "\" into its parts, "." parts left
// out ("./" names the folder itself, so it has none); false when it is not
// a safe relative path.
bool fnSplitRelative(std::string_view target, std::vector<std::string>& parts) {
  parts.clear();
  // A leading separator or a second character of ':' (as in "C:x") is refused.
  if (target.empty() || target[0] == '/' || target[0] == '\\') return false;
  if (target.size() >= 2 && target[1] == ':') return false;
  size_t start = 0;
  // i runs one past the end so that the last part is flushed too; e.g. "a//./b\c" gives a, b and
  // c, while "a/../b" is refused.
  for (size_t i = 0; i <= target.size(); ++i) {
    if (i == target.size() || target[i] == '/' || target[i] == '\\') {
      std::string_view part = target.substr(start, i - start);
      if (part == "..") return false;
      if (!part.empty() && part != ".") parts.emplace_back(part);
      start = i + 1;
    }
  }
  return true;
}

// Opens (creating when missing) each folder of `parts` below `dirfd`,
// refusing links. Returns the innermost folder's descriptor or -1.
CqFd fnOpenFolders(int dirfd, const std::vector<std::string>& parts, size_t count) {
  // Starts from a duplicate, so the caller's dirfd is never closed here; a failed dup skips the
  // loop and returns -1.
  CqFd cur(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < count && cur.m_fd >= 0; ++i) {
    // An existing entry is tolerated; the openat below, with O_NOFOLLOW and O_DIRECTORY, then
    // fails on a link or a non-folder and stops the walk.
    if (::mkdirat(cur.m_fd, parts[i].c_str(), 0777) != 0 && errno != EEXIST) return CqFd();
    // Only the first count parts are opened, which lets callers pass size() - 1 to leave out a
    // file name.
    CqFd next(::openat(cur.m_fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.m_fd < 0) return CqFd();
    cur = std::move(next);
  }
  return cur;
}

// Writes until all n bytes are out, retrying on EINTR; a zero-byte write counts as failure so the
// loop cannot spin.
bool fnWriteAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// Holds one open archive: the stream minizip reads through, the minizip handle, the index built at
// open, and the state of the single entry being read.
class CqZipReader {
 public:
  // Pairs minizip's saved directory position, used to jump straight back to the entry, with the
  // record reported to callers.
  struct Entry {
    unz64_file_pos m_pos{};
    CqZipItem m_item;
  };

  // An open entry is closed before the archive; the stream member, and its descriptor, are
  // destroyed only after this body runs.
  ~CqZipReader() {
    if (m_uf) {
      if (m_nOpenIndex >= 0) unzCloseCurrentFile(m_uf);
      unzClose(m_uf);
    }
  }

  uint32_t fnOpen(const void* source, uint64_t length, uint32_t kind) {
    std::error_code ec;
    // The root defaults to the current folder at open time; if that cannot be read, ec leaves it
    // empty.
    m_root = fs::current_path(ec);
    if (kind == kZipKindHandle) {
      if (!source) return kZipArgs;
      int fd = *static_cast<const int*>(source);
      struct stat sb {};
      // A descriptor that is not a regular file gets kZipSeek, because reads use pread at absolute
      // offsets.
      if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return kZipSeek;
      // The descriptor's current position becomes m_nBase, so an archive stored after other data
      // opens at its own start; the SEEK_CUR query leaves the caller's position unchanged.
      off_t pos = ::lseek(fd, 0, SEEK_CUR);
      m_stream.m_hFile = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (m_stream.m_hFile < 0) return kZipDupHandle;
      m_stream.m_bIsHandle = true;
      m_stream.m_nBase = pos > 0 ? static_cast<uint64_t>(pos) : 0;
    } else if (kind == kZipKindFile) {
      if (!source) return kZipArgs;
      m_stream.m_hFile = ::open(static_cast<const char*>(source), O_RDONLY | O_CLOEXEC);
      if (m_stream.m_hFile < 0) return kZipNoFile;
      struct stat sb {};
      if (fstat(m_stream.m_hFile, &sb) != 0 || !S_ISREG(sb.st_mode)) return kZipNoFile;
      m_stream.m_bIsHandle = true;
    } else if (kind == kZipKindMemory) {
      // A null buffer is accepted only together with length 0.
      if (!source && length) return kZipArgs;
      m_stream.m_pBuffer = static_cast<const uint8_t*>(source);
      m_stream.m_nLength = length;
    } else {
      return kZipArgs;
    }
    zlib_filefunc64_def io{};
    io.zopen64_file = fnStreamOpen;
    io.zread_file = fnStreamRead;
    io.zwrite_file = fnStreamWrite;
    io.ztell64_file = fnStreamTell;
    io.zseek64_file = fnStreamSeek;
    io.zclose_file = fnStreamClose;
    io.zerror_file = fnStreamError;
    // &m_stream is passed as the path, and fnStreamOpen hands it back as the stream.
    m_uf = unzOpen2_64(&m_stream, &io);
    // minizip refuses an archive without entries, which zip tools write.
    if (!m_uf) return fnIsEmptyArchive() ? kZipOk : kZipCorrupt;
    // The index result becomes the open result, so any bad directory record fails the whole open.
    return fnBuildIndex();
  }

  // True when the source ends with an end record (and its comment) that
  // counts no entries and an empty central directory.
  bool fnIsEmptyArchive() {
    uint64_t length = m_stream.m_nLength;
    if (m_stream.m_bIsHandle) {
      struct stat sb {};
      // A file shorter than the base cannot hold an archive.
      if (fstat(m_stream.m_hFile, &sb) != 0 || static_cast<uint64_t>(sb.st_size) < m_stream.m_nBase) return false;
      length = static_cast<uint64_t>(sb.st_size) - m_stream.m_nBase;
    }
    constexpr uint64_t kRecord = 22;
    // 22 bytes is the fixed part of the end record; the tail covers it plus the longest comment a
    // 16-bit length allows.
    if (length < kRecord) return false;
    const uint64_t tailLength = std::min<uint64_t>(length, kRecord + 0xFFFF);
    std::vector<uint8_t> tail(static_cast<size_t>(tailLength));
    // Reading through fnStreamRead gives descriptor and memory sources a single path; m_nPos
    // moves, but minizip has already given up on this stream.
    m_stream.m_nPos = length - tailLength;
    if (fnStreamRead(nullptr, &m_stream, tail.data(), static_cast<uLong>(tail.size())) != tail.size()) return false;
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(tail[at] | tail[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Scans backwards from the last place a record could start, and the first signature whose
    // comment length ends exactly at the tail's end decides the result. E.g. a 22-byte archive
    // gives a 22-byte tail and one candidate, at 0.
    for (size_t at = tail.size() - kRecord + 1; at-- > 0;) {
      if (u32(at) != 0x06054B50 || at + kRecord + u16(at + 20) != tail.size()) continue;
      const uint64_t recordAt = length - tailLength + at;
      // Every count and the directory size must be zero, and the directory offset may not lie
      // beyond the record itself.
      return u16(at + 4) == 0 && u16(at + 6) == 0 && u16(at + 8) == 0 && u16(at + 10) == 0 && u32(at + 12) == 0 &&
             u32(at + 16) <= recordAt;
    }
    return false;
  }

  // Reads the whole central directory once.
  uint32_t fnBuildIndex() {
    unz_global_info64 gi{};
    if (unzGetGlobalInfo64(m_uf, &gi) != UNZ_OK) return kZipCorrupt;
    // Counts above 0x7FFFFFFF could not be held in the int32_t indexes.
    if (gi.number_entry > 0x7FFFFFFF) return kZipCorrupt;
    // Never trust the claimed count for an allocation; the walk proves it.
    m_entries.reserve(std::min<uint64_t>(gi.number_entry, 65536));
    // Both buffers are sized for the largest 16-bit name and extra-field lengths; the name buffer
    // lives on the stack.
    std::vector<uint8_t> extra(65536);
    char name[65536];
    int rc = unzGoToFirstFile(m_uf);
    while (rc == UNZ_OK) {
      Entry e;
      unz_file_info64 fi{};
      if (unzGetCurrentFileInfo64(m_uf, &fi, name, sizeof name, extra.data(), extra.size(), nullptr, 0) != UNZ_OK)
        return kZipCorrupt;
      if (unzGetFilePos64(m_uf, &e.m_pos) != UNZ_OK) return kZipCorrupt;
      // The raw name length is capped at the buffer size less one.
      std::string raw(name, std::min<size_t>(fi.size_filename, sizeof name - 1));
      std::vector<uint8_t> ex(extra.begin(), extra.begin() + std::min<size_t>(fi.size_file_extra, extra.size()));
      CqZipItem& it = e.m_item;
      // The index is the entry's position in directory order.
      it.m_nIndex = static_cast<int32_t>(m_entries.size());
      it.m_strName = fnDecodeName(raw, static_cast<uint32_t>(fi.flag), static_cast<uint32_t>(fi.version), ex);
      it.m_nAttributes = fnAttributesFromExternal(static_cast<uint32_t>(fi.external_fa));
      // The archive's single DOS stamp fills all three times.
      it.m_tCreated = it.m_tAccessed = it.m_tModified = fnDosToUnix(fi.tmu_date);
      it.m_nCompressedSize = fi.compressed_size;
      it.m_nUncompressedSize = fi.uncompressed_size;
      // emplace keeps the first entry under a duplicate name, so finds return the earliest entry
      // of that name.
      m_exact.emplace(it.m_strName, it.m_nIndex);
      m_folded.emplace(fnAsciiLowerText(it.m_strName), it.m_nIndex);
      m_entries.push_back(std::move(e));
      // Stops a directory that holds more entries than the end record claims, before the walk can
      // grow without bound.
      if (m_entries.size() > gi.number_entry) return kZipCorrupt;
      rc = unzGoToNextFile(m_uf);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) return kZipCorrupt;
    // A directory with fewer entries than claimed fails too.
    if (m_entries.size() != gi.number_entry) return kZipCorrupt;
    return kZipOk;
  }

  // Does nothing to minizip when no entry is open; the read state is reset either way.
  void fnCloseEntry() {
    if (m_nOpenIndex >= 0) unzCloseCurrentFile(m_uf);
    m_nOpenIndex = -1;
    m_nOpenDelivered = 0;
  }

  // Jumps to the saved directory position, so no directory scan is needed; callers check that
  // index is in range.
  uint32_t fnOpenEntry(int32_t index) {
    fnCloseEntry();
    if (unzGoToFilePos64(m_uf, &m_entries[static_cast<size_t>(index)].m_pos) != UNZ_OK) return kZipCorrupt;
    if (unzOpenCurrentFile(m_uf) != UNZ_OK) return kZipCorrupt;
    m_nOpenIndex = index;
    m_nOpenDelivered = 0;
    return kZipOk;
  }

  // Closes the open entry after its last byte: the size and CRC must match.
  uint32_t fnFinishEntry() {
    // The byte count is compared against the directory's uncompressed size, and the CRC verdict
    // comes from unzCloseCurrentFile's result once the entry has been read to its end.
    const Entry& e = m_entries[static_cast<size_t>(m_nOpenIndex)];
    bool sizeOk = m_nOpenDelivered == e.m_item.m_nUncompressedSize;
    int rc = unzCloseCurrentFile(m_uf);
    m_nOpenIndex = -1;
    m_nOpenDelivered = 0;
    // Both must hold; e.g. 100 bytes delivered for an entry of 120 gives kZipRead even when the
    // close succeeds.
    return sizeOk && rc == UNZ_OK ? kZipOk : kZipRead;
  }

  // Reads the next block of the open entry: bytes, 0 at the end, <0 on error.
  int fnReadBlock(uint8_t* buf, size_t n) {
    // minizip takes an unsigned count and returns an int, so callers keep n within that range.
    int r = unzReadCurrentFile(m_uf, buf, static_cast<unsigned>(n));
    if (r > 0) m_nOpenDelivered += static_cast<uint64_t>(r);
    return r;
  }

  // Expects an entry already opened by fnOpenEntry. Any read or write failure closes the entry and
  // returns kZipWrite; reaching the end goes through fnFinishEntry's checks.
  uint32_t fnExtractToFd(int fd) {
    uint8_t buf[kBlock];
    for (;;) {
      int r = fnReadBlock(buf, sizeof buf);
      if (r == 0) break;
      if (r < 0 || !fnWriteAll(fd, buf, static_cast<size_t>(r))) {
        fnCloseEntry();
        return kZipWrite;
      }
    }
    return fnFinishEntry();
  }

  static void fnSetTimes(int fd, const CqZipItem& item) {
    // Sets access and modification times in whole seconds; the futimens result is not checked.
    struct timespec ts[2] = {{static_cast<time_t>(item.m_tAccessed), 0}, {static_cast<time_t>(item.m_tModified), 0}};
    futimens(fd, ts);
  }

  uint32_t fnExtractToPath(int32_t index, const char* target) {
    const CqZipItem& item = m_entries[static_cast<size_t>(index)].m_item;
    std::string_view t(target);
    CqFd dir;
    std::string leaf;
    fs::path full;
    // A folder entry ignores the target entirely.
    if (item.m_nAttributes & kFileAttributeDirectory) {
      // A folder entry makes the folder it names below the root folder,
      // whatever the target.
      std::vector<std::string> parts;
      // The entry's name is checked as a relative path and for NUL, since a NUL would cut the
      // string passed to mkdirat.
      if (!fnSplitRelative(fnUtf16ToUtf8(item.m_strName), parts) || item.m_strName.find(u'\0') != std::u16string::npos)
        return kZipUnsafeName;
      CqFd root(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (root.m_fd < 0) return kZipNoFile;
      // Every part is created, the last one included; a link or a file in the way fails with
      // kZipUnsafeName.
      return fnOpenFolders(root.m_fd, parts, parts.size()).m_fd >= 0 ? kZipOk : kZipUnsafeName;
    }
    if (!t.empty() && t[0] == '/') {
      // An absolute target is the caller's own choice: no folders are made.
      fs::path p(t);
      // The parent must already exist; if it cannot be opened, dir stays -1 and the check below
      // returns kZipNoFile.
      dir = CqFd(::open(p.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      leaf = p.filename().string();
      full = p;
    } else {
      std::vector<std::string> parts;
      if (!fnSplitRelative(t, parts)) return kZipUnsafeName;
      if (parts.empty()) return kZipNoFile;  // the root folder itself is no file
      CqFd root(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (root.m_fd < 0) return kZipNoFile;
      // All parts but the last are folders to create; e.g. "out/a/b.txt" makes out and out/a, then
      // writes b.txt.
      dir = fnOpenFolders(root.m_fd, parts, parts.size() - 1);
      if (dir.m_fd < 0) return kZipUnsafeName;
      leaf = parts.back();
      // The full path is rebuilt for setting attributes after the file is closed.
      full = m_root;
      for (const auto& part : parts) full /= part;
    }
    // Also catches an absolute target ending in "/", whose file name is empty.
    if (dir.m_fd < 0 || leaf.empty()) return kZipNoFile;
    // The entry is opened before the target is touched, so an entry that fails to open leaves any
    // existing file in place.
    uint32_t rc = fnOpenEntry(index);
    if (rc != kZipOk) return rc;
    // A file already there goes first and the entry's file is made anew, as
    // unzip does: truncating a file with data makes ext4 flush it on close.
    struct stat old {};
    // Only a non-empty regular file is removed; a link at the name is left alone and makes the
    // O_NOFOLLOW open below fail.
    if (fstatat(dir.m_fd, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) && old.st_size > 0)
      ::unlinkat(dir.m_fd, leaf.c_str(), 0);
    // Created with mode 0666, which the process umask reduces.
    CqFd out(::openat(dir.m_fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.m_fd < 0) {
      fnCloseEntry();
      return kZipNoFile;
    }
    rc = fnExtractToFd(out.m_fd);
    if (rc != kZipOk) {
      // No half-written or unverified file is left behind.
      out = CqFd();
      ::unlinkat(dir.m_fd, leaf.c_str(), 0);
      return rc;
    }
    // Times are set on the still-open descriptor, before the close below.
    fnSetTimes(out.m_fd, item);
    out = CqFd();
    // Attributes are applied by path after the close, with the folder bit removed; an item whose
    // attributes equal kFileAttributeNormal skips the call.
    if (item.m_nAttributes != kFileAttributeNormal) fnSetFileAttributes(full, item.m_nAttributes & ~kFileAttributeDirectory);
    return kZipOk;
  }

  // Continues the open entry when it is the one asked for, so repeated calls stream it in chunks;
  // any other index reopens from the start. Only a call that gets no bytes runs fnFinishEntry.
  // E.g. a 10-byte entry read with length 4 gives 4, 4 and 2 bytes with kZipMore, then 0 bytes
  // with kZipOk.
  uint32_t fnExtractToMemory(int32_t index, uint8_t* target, uint64_t length, uint64_t* delivered) {
    if (delivered) *delivered = 0;
    // A null target or zero length is refused before the open entry is touched.
    if (!target || !length) return kZipArgs;
    if (m_nOpenIndex != index) {
      uint32_t rc = fnOpenEntry(index);
      if (rc != kZipOk) return rc;
    }
    uint64_t got = 0;
    while (got < length) {
      // Each chunk is capped at 0x40000000 bytes so the count fits minizip's unsigned count and
      // int result.
      int r = fnReadBlock(target + got, std::min<uint64_t>(length - got, 0x40000000));
      if (r < 0) {
        fnCloseEntry();
        return kZipFlate;
      }
      if (r == 0) break;
      got += static_cast<uint64_t>(r);
    }
    if (delivered) *delivered = got;
    if (got) return kZipMore;
    return fnFinishEntry();
  }

  // Declared before m_uf, so it is destroyed after the destructor has closed minizip.
  CqZipStream m_stream;
  // Stays null for an empty archive that minizip refused, which leaves the index with no entries.
  unzFile m_uf = nullptr;
  // Index of the entry minizip has open, or -1; m_nOpenDelivered counts the bytes it has delivered
  // so far.
  int32_t m_nOpenIndex = -1;
  uint64_t m_nOpenDelivered = 0;
  fs::path m_root;
  std::vector<Entry> m_entries;
  // Each map keys a name to the first index carrying it; m_folded keys are the names with ASCII
  // letters lowered.
  std::unordered_map<std::u16string, int32_t> m_exact;
  std::unordered_map<std::u16string, int32_t> m_folded;
};

namespace {

// Nonzero when the handle is not a usable reader.
uint32_t fnCheckReader(CqZipHandle* h) { return fnZipCheckHandle(h, CqZipHandle::reader); }

}  // namespace

// Builds the handle through fnZipMakeHandle, with a lambda that runs fnOpen on the new reader and
// returns its result.
CqZipHandle* fnZipOpen(const void* source, uint64_t length, uint32_t kind, uint32_t* result) {
  return fnZipMakeHandle(
      CqZipHandle::reader, &CqZipHandle::m_pReader,
      [&](CqZipReader& reader) { return reader.fnOpen(source, length, kind); }, result);
}

// Only later relative targets are affected; entries already written stay where they are.
uint32_t fnZipSetRootFolder(CqZipHandle* handle, const fs::path& folder) {
  if (uint32_t rc = fnCheckReader(handle)) return rc;
  handle->m_pReader->m_root = folder;
  return kZipOk;
}

uint32_t fnZipGetItem(CqZipHandle* handle, int32_t index, CqZipItem& item) {
  if (uint32_t rc = fnCheckReader(handle)) return rc;
  CqZipReader& r = *handle->m_pReader;
  // -1 is allowed and asks for the entry count.
  if (index < -1 || index >= static_cast<int64_t>(r.m_entries.size())) return kZipArgs;
  // Any open entry is closed, so a memory extraction in progress starts over on its next call.
  r.fnCloseEntry();
  if (index == -1) {
    item = CqZipItem();
    item.m_nIndex = static_cast<int32_t>(r.m_entries.size());
    return kZipOk;
  }
  item = r.m_entries[static_cast<size_t>(index)].m_item;
  return kZipOk;
}

uint32_t fnZipFindItem(CqZipHandle* handle, std::u16string_view name, bool ignoreCase, int32_t& index,
                       CqZipItem& item) {
  if (uint32_t rc = fnCheckReader(handle)) return rc;
  CqZipReader& r = *handle->m_pReader;
  r.fnCloseEntry();
  index = -1;
  item = CqZipItem();
  // Names longer than 255 UTF-16 units are never looked up.
  if (name.size() > 255) return kZipNotFound;
  const auto& map = ignoreCase ? r.m_folded : r.m_exact;
  // The query is folded the same way as the m_folded keys, so only ASCII letters compare without
  // case.
  auto it = map.find(ignoreCase ? fnAsciiLowerText(name) : std::u16string(name));
  if (it == map.end()) return kZipNotFound;
  index = it->second;
  item = r.m_entries[static_cast<size_t>(index)].m_item;
  return kZipOk;
}

uint32_t fnZipUnzipItem(CqZipHandle* handle, int32_t index, void* target, uint64_t length, uint32_t kind,
                        uint64_t* delivered) {
  if (delivered) *delivered = 0;
  if (uint32_t rc = fnCheckReader(handle)) return rc;
  CqZipReader& r = *handle->m_pReader;
  if (index < 0 || index >= static_cast<int64_t>(r.m_entries.size())) return kZipArgs;
  // The memory path does not close the open entry, which lets chunked reads continue from one call
  // to the next.
  if (kind == kZipKindMemory) return r.fnExtractToMemory(index, static_cast<uint8_t*>(target), length, delivered);
  r.fnCloseEntry();
  if (!target) return kZipArgs;
  if (kind == kZipKindFile) return r.fnExtractToPath(index, static_cast<const char*>(target));
  if (kind != kZipKindHandle) return kZipArgs;
  int fd = *static_cast<const int*>(target);
  const CqZipItem& item = r.m_entries[static_cast<size_t>(index)].m_item;
  // A folder entry writes nothing to a descriptor target and counts as success.
  if (item.m_nAttributes & kFileAttributeDirectory) return kZipOk;
  uint32_t rc = r.fnOpenEntry(index);
  if (rc != kZipOk) return rc;
  rc = r.fnExtractToFd(fd);
  struct stat sb {};
  // Times are set only when the target is a regular file and extraction succeeded.
  if (rc == kZipOk && fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) CqZipReader::fnSetTimes(fd, item);
  return rc;
}

uint32_t fnZipClose(CqZipHandle* handle) {
  if (uint32_t rc = fnCheckReader(handle)) return rc;
  // Reader and handle pass into unique_ptrs and are freed on return; the reader's destructor
  // closes minizip and then the stream's descriptor.
  std::unique_ptr<CqZipReader> reader(handle->m_pReader);
  std::unique_ptr<CqZipHandle> owned(handle);
  return kZipOk;
}

// A null handle counts as a reader here.
bool fnZipIsReader(const CqZipHandle* handle) { return !handle || handle->m_nKind != CqZipHandle::writer; }

uint32_t fnZipCloseAny(CqZipHandle* handle) {
  if (!handle) return kZipArgs;
  // Routes each kind to its own close.
  return fnZipIsReader(handle) ? fnZipClose(handle) : fnZipCloseWriter(handle);
}

bool fnZipIsSafeEntryName(std::u16string_view name) {
  if (name.empty() || name.find(u'\0') != std::u16string_view::npos) return false;
  std::vector<std::string> parts;
  // The name is converted to UTF-8 and checked by the same rules extraction applies.
  return fnSplitRelative(fnUtf16ToUtf8(name), parts);
}
