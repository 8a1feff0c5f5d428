/*
 * Writes zip archives to a duplicated descriptor, to a file path through CqSaveFile, or to memory
 * (a caller's fixed buffer or a growing vector). Each fnAdd writes a local header with provisional
 * sizes, streams the data stored or deflated while computing the CRC, then patches the header in
 * place when the target can seek, or appends a data descriptor when it cannot, and keeps a
 * CqItemRecord. fnClose writes the central directory from those records and the end record, then
 * commits or closes the target. m_nOffset is the write position relative to m_nBase; once m_nError
 * is set, later adds fail and the file is not committed.
 */
#include "library/ZipWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "library/ZipReader.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// Size of the source read buffer and of the deflate output buffer.
constexpr size_t kBlock = 16384;
// The deflate compression level used for every compressed item.
constexpr int kLevel = 8;
constexpr uint16_t kVersionMadeBy = 0x0B17;
// Written as "version needed" in both the local header and the central entry.
constexpr uint16_t kVersionNeeded = 20;
// Set in every local header as first written; cleared when that header is patched on a seekable
// target.
constexpr uint16_t kFlagDescriptor = 0x8;
constexpr uint16_t kFlagUtf8 = 0x800;
// External attributes for items without a regular-file source: memory items, and descriptors that
// are not regular files.
constexpr uint32_t kAttrMemory = 0x80000000;
// External attributes for folder items.
constexpr uint32_t kAttrFolder = 0x41C00010;

// Little-endian; only the low 16 bits of v are kept.
void fnPut16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void fnPut32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t fnGet32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Items whose data is already compressed are stored.
bool fnIsStoredSuffix(std::string_view name) {
  // Only the suffix after the last dot is compared, without case; e.g. "a.tar.GZ" is stored but
  // "a.gz.txt" is compressed.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot);
  for (const char* s : {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"})
    if (fnEqualNoCase(ext, std::string_view(s))) return true;
  return false;
}

struct CqItemTimes {
  uint16_t m_nDosTime = 0, m_nDosDate = 0;
  uint32_t m_tModified = 0, m_tAccessed = 0, m_tCreated = 0;
};

// The Unix time of a moment after its local date is held within 1970-2037.
uint32_t fnClampedUnix(time_t t) {
  struct tm lt {};
  localtime_r(&t, &lt);
  if (lt.tm_year < 70) {
    lt.tm_year = 70;
    lt.tm_mon = 0;
    lt.tm_mday = 1;
  } else if (lt.tm_year > 137) {
    lt.tm_year = 137;
    lt.tm_mon = 11;
    lt.tm_mday = 31;
  }
  lt.tm_isdst = -1;
  time_t r = mktime(&lt);
  return r < 0 ? 0 : static_cast<uint32_t>(r);
}

// tm_year below 80 or above 207 is replaced by the first or last moment the format holds. The date
// packs years since 1980, month and day; the time packs hours, minutes and seconds in two-second
// steps, e.g. 10:20:31 gives (10 << 11) | (20 << 5) | 15 = 21135.
void fnDosTime(time_t t, CqItemTimes& out) {
  struct tm lt {};
  localtime_r(&t, &lt);
  if (lt.tm_year < 80) lt = tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
  if (lt.tm_year > 207) lt = tm{58, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr};
  out.m_nDosDate = static_cast<uint16_t>((lt.tm_year - 80) << 9 | (lt.tm_mon + 1) << 5 | lt.tm_mday);
  out.m_nDosTime = static_cast<uint16_t>(lt.tm_hour << 11 | lt.tm_min << 5 | lt.tm_sec / 2);
}

// The DOS fields come from the modification time only; all three Unix times are clamped
// separately.
CqItemTimes fnTimesOf(time_t modified, time_t accessed, time_t created) {
  CqItemTimes t;
  fnDosTime(modified, t);
  t.m_tModified = fnClampedUnix(modified);
  t.m_tAccessed = fnClampedUnix(accessed);
  t.m_tCreated = fnClampedUnix(created);
  return t;
}

// A Windows program: "MZ", then the signature at the offset held at byte 60.
bool fnIsExecutable(int fd, uint64_t size) {
  // Files of 40 bytes or less are never taken as programs.
  if (size <= 40) return false;
  uint8_t head[64] = {};
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n < 2 || head[0] != 0x4D || head[1] != 0x5A) return false;
  if (n < 64) return false;
  uint64_t off = fnGet32(head + 60);
  // The offset read at byte 60 must leave room inside the file before the signature is read there.
  if (off + 52 >= size) return false;
  uint8_t sig[4];
  if (::pread(fd, sig, 4, static_cast<off_t>(off)) != 4) return false;
  uint32_t v = fnGet32(sig);
  return v == 0x4550 || v == 0x454E || v == 0x454C || v == 0x5A4D;
}

// Closes the source it opened when fnAdd returns by any path.
struct CqFdOwner {
  int m_fd = -1;
  ~CqFdOwner() {
    if (m_fd >= 0) ::close(m_fd);
  }
};

// One per added item, kept until fnClose writes the central directory; its sizes and offset are
// 32-bit, which is why adds refuse anything from 4 GiB up.
struct CqItemRecord {
  std::string m_strName;
  uint16_t m_nFlags = 0, m_nMethod = 0, m_nDosTime = 0, m_nDosDate = 0;
  uint32_t m_nCrc = 0, m_nCompressed = 0, m_nUncompressed = 0;
  uint32_t m_nExternal = 0, m_nOffset = 0, m_tModified = 0;
  bool m_bExtra = true;  // the "UT" time fields
};

}  // namespace

class CqZipWriter {
 public:
  // A CqSaveFile target owns its own descriptor, so the raw descriptor is closed here only for
  // handle targets.
  ~CqZipWriter() {
    if (m_hFile >= 0 && !m_pSave) ::close(m_hFile);
  }

  uint32_t fnCreate(void* target, uint64_t length, uint32_t kind) {
    if (kind == kZipKindHandle) {
      if (!target) return kZipArgs;
      int fd = *static_cast<const int*>(target);
      // The caller's descriptor is duplicated, so it stays open and owned by the caller.
      m_hFile = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (m_hFile < 0) return kZipDupHandle;
      struct stat sb {};
      // Only a regular file counts as seekable; pipes and sockets are written with plain write and
      // get data descriptors.
      m_bCanSeek = fstat(m_hFile, &sb) == 0 && S_ISREG(sb.st_mode);
      if (m_bCanSeek) {
        off_t pos = ::lseek(m_hFile, 0, SEEK_CUR);
        // The current position becomes the base, so the archive can follow data already in the
        // file and its offsets start from there.
        m_nBase = pos > 0 ? static_cast<uint64_t>(pos) : 0;
      }
      return kZipOk;
    }
    if (kind == kZipKindFile) {
      if (!target) return kZipArgs;
      // Written beside the path and put in its place whole when the writer
      // closes: an archive there stays as it was until then.
      // A folder there could never be replaced: refused now, not at the end.
      if (fnIsDirectory(static_cast<const char*>(target))) return kZipNoFile;
      m_pSave = std::make_unique<CqSaveFile>(static_cast<const char*>(target));
      if (!m_pSave->fnIsOpen()) return kZipNoFile;
      m_hFile = m_pSave->fnGetHandle();
      m_bCanSeek = true;
      return kZipOk;
    }
    if (kind == kZipKindMemory) {
      // A zero length is refused for both fixed and growing memory.
      if (length == 0) return kZipMemSize;
      m_bMemory = true;
      m_bCanSeek = true;
      // With a pointer, length is the fixed buffer's size; without one it is only the starting
      // reservation.
      if (target) {
        m_pFixed = static_cast<uint8_t*>(target);
        m_nCapacity = length;
      } else {
        try {
          m_memory.reserve(static_cast<size_t>(length));
        } catch (const std::exception&) {
          return kZipNoAlloc;
        }
      }
      return kZipOk;
    }
    return kZipArgs;
  }

  // Appends bytes at the write offset.
  uint32_t fnWrite(const void* data, size_t n) {
    // The offset advances only when the whole write succeeded.
    uint32_t rc = fnWriteAt(m_nOffset, data, n);
    if (rc == kZipOk) m_nOffset += n;
    return rc;
  }

  // offset is relative to the archive start; memory targets write at it directly, descriptor
  // targets add m_nBase.
  uint32_t fnWriteAt(uint64_t offset, const void* data, size_t n) {
    if (m_bMemory) {
      uint64_t end = offset + n;
      if (m_pFixed) {
        // A fixed buffer never grows: a write past its capacity gives kZipMemSize.
        if (end > m_nCapacity) return kZipMemSize;
        std::memcpy(m_pFixed + offset, data, n);
        // Tracks the highest byte written, since header patches write below it.
        m_nUsed = std::max(m_nUsed, end);
        return kZipOk;
      }
      try {
        if (end > m_memory.size()) {
          // Capacity at least doubles; e.g. capacity 1000 and end 1500 reserve 2000, so appends do
          // not reallocate each block.
          if (end > m_memory.capacity()) m_memory.reserve(std::max<size_t>(m_memory.capacity() * 2, end));
          m_memory.resize(static_cast<size_t>(end));
        }
      } catch (const std::exception&) {
        return kZipNoAlloc;
      }
      std::memcpy(m_memory.data() + offset, data, n);
      m_nUsed = std::max(m_nUsed, end);
      return kZipOk;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    // Writing at m_nOffset is an append; anything else is a patch, which needs a seekable target.
    const bool append = offset == m_nOffset;
    if (!append && !m_bCanSeek) return kZipSeek;
    while (n) {
      // A seekable target always uses pwrite at m_nBase + offset; only an append to an unseekable
      // one uses write.
      ssize_t w = append && !m_bCanSeek ? ::write(m_hFile, p, n)
                                        : ::pwrite(m_hFile, p, n, static_cast<off_t>(m_nBase + offset));
      if (w < 0 && errno == EINTR) continue;
      // A zero-byte write counts as failure so the loop cannot spin.
      if (w <= 0) return kZipWrite;
      p += w;
      n -= static_cast<size_t>(w);
      offset += static_cast<uint64_t>(w);
    }
    return kZipOk;
  }

  // The fields a local header and a central entry share, from "version
  // needed" to the extra field's length.
  static void fnPutCommon(std::vector<uint8_t>& h, const CqItemRecord& r, uint32_t compressed, uint32_t uncompressed,
                          uint32_t extraLength) {
    fnPut16(h, kVersionNeeded);
    fnPut16(h, r.m_nFlags);
    fnPut16(h, r.m_nMethod);
    fnPut16(h, r.m_nDosTime);
    fnPut16(h, r.m_nDosDate);
    fnPut32(h, r.m_nCrc);
    fnPut32(h, compressed);
    fnPut32(h, uncompressed);
    fnPut16(h, static_cast<uint32_t>(r.m_strName.size()));
    // The extra length is written as 0 when the item has no extra field.
    fnPut16(h, r.m_bExtra ? extraLength : 0);
  }

  // 30 fixed bytes, the name, then a 17-byte extra field: tag, size 13, a flags byte of 7 and
  // three 32-bit times.
  std::vector<uint8_t> fnLocalHeader(const CqItemRecord& r, uint32_t compressed, uint32_t uncompressed,
                                     const CqItemTimes& t) const {
    std::vector<uint8_t> h;
    h.reserve(30 + r.m_strName.size() + 17);
    fnPut32(h, 0x04034B50);
    fnPutCommon(h, r, compressed, uncompressed, 17);
    h.insert(h.end(), r.m_strName.begin(), r.m_strName.end());
    if (!r.m_bExtra) return h;
    h.push_back('U');
    h.push_back('T');
    fnPut16(h, 13);
    h.push_back(7);
    fnPut32(h, t.m_tModified);
    fnPut32(h, t.m_tAccessed);
    fnPut32(h, t.m_tCreated);
    return h;
  }

  // Reads the next block of the item's source: bytes, 0 at the end, -1 on error.
  ssize_t fnReadSource(uint8_t* buf, size_t n) {
    if (m_pSource) {
      // A memory source returns the smaller of n and what remains, and 0 once the position reaches
      // the length.
      size_t k = static_cast<size_t>(std::min<uint64_t>(n, m_nSourceLength - m_nSourcePos));
      std::memcpy(buf, m_pSource + m_nSourcePos, k);
      m_nSourcePos += k;
      return static_cast<ssize_t>(k);
    }
    for (;;) {
      ssize_t r = ::read(m_hSource, buf, n);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }

  // Records the error so that every later add fails and fnClose refuses to commit.
  uint32_t fnFail(uint32_t rc) {
    m_nError = rc;
    return rc;
  }

  uint32_t fnAdd(std::u16string_view wname, const void* source, uint64_t length, uint32_t kind, uint32_t options) {
    // Argument errors below return without fnFail, so the writer stays usable; only failures that
    // may have written bytes are sticky.
    if (m_nError) return kZipFailed;
    if (m_bClosed) return kZipEnded;
    std::string name = fnUtf16ToUtf8(wname);
    // The length limit counts UTF-8 bytes.
    if (name.empty() || name.size() > 518) return kZipArgs;
    // Backslashes become slashes, so names always use "/".
    std::replace(name.begin(), name.end(), '\\', '/');
    if (kind == kZipKindFolder && name.back() != '/') name += '/';
    // The entry count must fit the end record's 16-bit fields.
    if (m_records.size() >= 0xFFFF) return kZipArgs;

    CqItemRecord r;
    r.m_strName = name;
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Any non-ASCII byte sets the UTF-8 flag.
    if (!ascii) r.m_nFlags |= kFlagUtf8;
    // Stored for folders, for the stored option and for compressed suffixes; everything else uses
    // method 8 (deflate).
    r.m_nMethod = kind == kZipKindFolder || (options & kZipAddStored) || fnIsStoredSuffix(name) ? 0 : 8;
    r.m_bExtra = !(options & kZipAddNoExtra);

    // The source.
    CqFdOwner owned;
    m_pSource = nullptr;
    m_hSource = -1;
    m_nSourcePos = 0;
    // The size known before copying, or -1 when unknown.
    int64_t announced = -1;
    // Memory and folder items, and non-regular descriptors, are stamped with the current time.
    CqItemTimes times = fnTimesOf(time(nullptr), time(nullptr), time(nullptr));
    r.m_nExternal = kAttrMemory;
    fs::path sourcePath;
    if (kind == kZipKindFile) {
      if (!source) return kZipArgs;
      sourcePath = static_cast<const char*>(source);
      // Only a regular file can be opened as a source: a folder or a pipe
      // fails here, before anything is written (a pipe would block the open).
      owned.m_fd = ::open(sourcePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (owned.m_fd < 0) return kZipNoFile;
      struct stat sb {};
      if (fstat(owned.m_fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return kZipNoFile;
      m_hSource = owned.m_fd;
    } else if (kind == kZipKindHandle) {
      if (!source) return kZipArgs;
      // A caller's descriptor is neither duplicated nor closed; a non-regular one is read from its
      // current position.
      m_hSource = *static_cast<const int*>(source);
    } else if (kind == kZipKindMemory) {
      if (!source || !length) return kZipArgs;
      m_pSource = static_cast<const uint8_t*>(source);
      m_nSourceLength = length;
      announced = static_cast<int64_t>(length);
    } else if (kind == kZipKindFolder) {
      r.m_nExternal = kAttrFolder;
      announced = 0;
    } else {
      return kZipArgs;
    }
    if (m_hSource >= 0) {
      struct statx sx {};
      // Size and times come only from a regular file; the birth time is used when statx reports
      // one, otherwise the modification time.
      if (statx(m_hSource, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0 && S_ISREG(sx.stx_mode)) {
        announced = static_cast<int64_t>(sx.stx_size);
        time_t created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
        times = fnTimesOf(sx.stx_mtime.tv_sec, sx.stx_atime.tv_sec, created);
        // Read-only when the owner write bit is clear.
        const bool readOnly = !(sx.stx_mode & S_IWUSR);
        uint32_t dos = readOnly ? static_cast<uint32_t>(kFileAttributeReadOnly) : 0u;
        if (!sourcePath.empty()) {
          uint32_t a = fnGetFileAttributes(sourcePath);
          // Hidden and archive bits come from the path's attributes, so they exist only for path
          // sources.
          if (a != kInvalidFileAttributes) dos |= a & (kFileAttributeHidden | kFileAttributeArchive);
        }
        // The upper half holds a mode built from owner permissions; e.g. a writable,
        // non-executable file gives 0x8000 | 0x0100 | 0x0080 = 0x8180 there.
        uint32_t mode = 0x8000 | 0x0100;
        if (!readOnly) mode |= 0x0080;
        if ((sx.stx_mode & S_IXUSR) || fnIsExecutable(m_hSource, sx.stx_size)) mode |= 0x0040;
        r.m_nExternal = mode << 16 | dos;
        // Rewinds, so a regular file is read whole whatever its position was.
        if (::lseek(m_hSource, 0, SEEK_SET) < 0) return kZipSeek;
      } else {
        // A non-regular descriptor takes the caller's length, or stays unknown when that is 0.
        announced = length ? static_cast<int64_t>(length) : -1;
      }
    }
    // Announced sizes from 4 GiB up are refused before anything is written.
    if (announced >= 0xFFFFFFFFLL) return kZipArgs;
    // A stored item's header names its size, which a target that cannot
    // seek never gets back to: without a length it is refused before any
    // byte is written, so the archive stays sound.
    if (!m_bCanSeek && r.m_nMethod == 0 && announced < 0) return kZipNoChange;
    r.m_nDosTime = times.m_nDosTime;
    r.m_nDosDate = times.m_nDosDate;
    r.m_tModified = times.m_tModified;
    // The local header's offset must fit 32 bits; e.g. base 0xFFFFFF00 plus offset 0x200 fails the
    // whole archive.
    if (m_nBase + m_nOffset > 0xFFFFFFFFull) return fnFail(kZipWrite);
    r.m_nOffset = static_cast<uint32_t>(m_nBase + m_nOffset);

    // The local header, completed later.
    r.m_nFlags |= kFlagDescriptor;
    // Provisional sizes: the compressed size is known only for a stored item of known length; an
    // unknown uncompressed size is written as 0xFFFFFFFF.
    const uint32_t firstCompressed = r.m_nMethod == 0 && announced >= 0 ? static_cast<uint32_t>(announced) : 0;
    const uint32_t firstUncompressed = announced >= 0 ? static_cast<uint32_t>(announced) : 0xFFFFFFFF;
    // Saved so the header can be patched after the data.
    const uint64_t headerAt = m_nOffset;
    std::vector<uint8_t> header = fnLocalHeader(r, firstCompressed, firstUncompressed, times);
    // kZipMemSize keeps its code; any other write error becomes kZipWrite.
    if (uint32_t rc = fnWrite(header.data(), header.size())) return fnFail(rc == kZipMemSize ? rc : kZipWrite);

    // The data.
    uint64_t read = 0, written = 0;
    // Seeds crc32 with its initial value.
    uLong crc = crc32(0, nullptr, 0);
    if (kind != kZipKindFolder) {
      if (uint32_t rc = fnCopyData(r.m_nMethod == 8, read, written, crc)) return fnFail(rc);
    }
    // A count reaching 4 GiB would not fit the 32-bit fields, so the archive fails.
    if (read >= 0xFFFFFFFFull || written >= 0xFFFFFFFFull) return fnFail(kZipWrite);
    r.m_nCrc = static_cast<uint32_t>(crc);
    r.m_nCompressed = static_cast<uint32_t>(written);
    r.m_nUncompressed = static_cast<uint32_t>(read);

    if (m_bCanSeek) {
      // Only the changed ranges are rewritten: bytes 0 to 9 carry the cleared flag, and bytes 14
      // to 25 carry the CRC and both sizes; the time and date at 10 to 13 and the name and extra
      // field are unchanged.
      r.m_nFlags &= static_cast<uint16_t>(~kFlagDescriptor);
      header = fnLocalHeader(r, r.m_nCompressed, r.m_nUncompressed, times);
      // A failed patch is reported as kZipSeek.
      if (uint32_t rc = fnWriteAt(headerAt, header.data(), 10)) return fnFail(rc == kZipWrite ? kZipSeek : rc);
      if (uint32_t rc = fnWriteAt(headerAt + 14, header.data() + 14, 12)) return fnFail(rc == kZipWrite ? kZipSeek : rc);
    } else {
      // A stored item whose data length differs from the size already sent in its header fails the
      // archive.
      if (r.m_nMethod == 0 && announced >= 0 && static_cast<uint64_t>(announced) != read) return fnFail(kZipNoChange);
      std::vector<uint8_t> d;
      // Data descriptor: signature, CRC and both sizes, following the data.
      fnPut32(d, 0x08074B50);
      fnPut32(d, r.m_nCrc);
      fnPut32(d, r.m_nCompressed);
      fnPut32(d, r.m_nUncompressed);
      if (uint32_t rc = fnWrite(d.data(), d.size())) return fnFail(rc);
    }
    // Only an item written in full is recorded for the central directory.
    m_records.push_back(std::move(r));
    return kZipOk;
  }

  uint32_t fnCopyData(bool compress, uint64_t& read, uint64_t& written, uLong& crc) {
    std::vector<uint8_t> in(kBlock);
    // Stored items copy block by block, with compressed and uncompressed counts equal.
    if (!compress) {
      for (;;) {
        ssize_t n = fnReadSource(in.data(), in.size());
        if (n < 0) return kZipWrite;
        if (n == 0) return kZipOk;
        crc = crc32(crc, in.data(), static_cast<uInt>(n));
        read += static_cast<uint64_t>(n);
        if (uint32_t rc = fnWrite(in.data(), static_cast<size_t>(n))) return rc == kZipMemSize ? rc : kZipWrite;
        written += static_cast<uint64_t>(n);
      }
    }
    z_stream z{};
    // Negative window bits give raw deflate without the zlib header and checksum, as zip entries
    // hold.
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return kZipFlate;
    // Runs deflateEnd on every return path.
    struct CqEnd {
      z_stream& z;
      ~CqEnd() { deflateEnd(&z); }
    } end{z};
    bool atEnd = false;
    while (!atEnd) {
      ssize_t n = fnReadSource(in.data(), in.size());
      if (n < 0) return kZipWrite;
      // The final 0-byte read still runs deflate with Z_FINISH, so the stream is closed even for
      // an empty source.
      atEnd = n == 0;
      crc = crc32(crc, in.data(), static_cast<uInt>(n));
      read += static_cast<uint64_t>(n);
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      // Drains deflate until it leaves output space unused, meaning it has taken all input (or
      // finished).
      do {
        z.next_out = m_buffer;
        z.avail_out = sizeof m_buffer;
        int rc = deflate(&z, atEnd ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) return kZipFlate;
        size_t have = sizeof m_buffer - z.avail_out;
        if (have) {
          if (uint32_t w = fnWrite(m_buffer, have)) return w == kZipMemSize ? w : kZipWrite;
          written += have;
        }
      } while (z.avail_out == 0);
    }
    return kZipOk;
  }

  // Writes the central directory and end record once, then commits or closes the target; the
  // result reports directory, commit and close failures.
  uint32_t fnClose() {
    uint32_t result = kZipOk;
    // A second close skips the directory and only finishes the target.
    if (!m_bClosed) {
      const uint64_t dirStart = m_nOffset;
      bool ok = true;
      for (const CqItemRecord& r : m_records) {
        std::vector<uint8_t> c;
        fnPut32(c, 0x02014B50);
        fnPut16(c, kVersionMadeBy);
        // The central extra field is 9 bytes: tag, size 5, flags and the modification time only.
        fnPutCommon(c, r, r.m_nCompressed, r.m_nUncompressed, 9);
        // Comment length, starting disk and internal attributes are all zero.
        fnPut16(c, 0);
        fnPut16(c, 0);
        fnPut16(c, 0);
        fnPut32(c, r.m_nExternal);
        fnPut32(c, r.m_nOffset);
        c.insert(c.end(), r.m_strName.begin(), r.m_strName.end());
        if (r.m_bExtra) {
          c.push_back('U');
          c.push_back('T');
          fnPut16(c, 5);
          c.push_back(7);
          fnPut32(c, r.m_tModified);
        }
        if (fnWrite(c.data(), c.size()) != kZipOk) {
          ok = false;
          break;
        }
      }
      const uint64_t dirSize = m_nOffset - dirStart;
      // The directory offset and size must fit 32 bits.
      if (ok && (m_nBase + dirStart > 0xFFFFFFFFull || dirSize > 0xFFFFFFFFull)) ok = false;
      if (ok) {
        std::vector<uint8_t> e;
        fnPut32(e, 0x06054B50);
        // Both disk numbers are 0, for a single-part archive.
        fnPut16(e, 0);
        fnPut16(e, 0);
        // Entries on this disk and in total are the same count.
        fnPut16(e, static_cast<uint32_t>(m_records.size()));
        fnPut16(e, static_cast<uint32_t>(m_records.size()));
        fnPut32(e, static_cast<uint32_t>(dirSize));
        fnPut32(e, static_cast<uint32_t>(m_nBase + dirStart));
        fnPut16(e, 0);
        ok = fnWrite(e.data(), e.size()) == kZipOk;
      }
      if (!ok) result = kZipWrite;
      // Records are dropped and the writer is marked closed even on failure, so the directory is
      // never written twice.
      m_records.clear();
      m_bClosed = true;
    }
    if (m_pSave) {
      // Only a complete, consistent archive replaces the file.
      if (result == kZipOk && m_nError != kZipOk) result = kZipFailed;
      if (result == kZipOk && !m_pSave->fnCommit()) result = kZipWrite;
      // The save object is dropped whether or not it was committed.
      m_pSave.reset();
      m_hFile = -1;
    } else if (m_hFile >= 0) {
      // A failed close of the duplicated descriptor is reported as kZipWrite.
      if (::close(m_hFile) != 0) result = kZipWrite;
      m_hFile = -1;
    }
    return result;
  }

  // The bytes written so far to a memory target, up to the highest byte written; empty for other
  // targets.
  std::span<const uint8_t> fnMemory() const {
    if (!m_bMemory) return {};
    return {m_pFixed ? m_pFixed : m_memory.data(), static_cast<size_t>(m_nUsed)};
  }

 private:
  int m_hFile = -1;
  uint64_t m_nBase = 0;
  // The first sticky failure, or 0.
  uint32_t m_nError = 0;
  bool m_bCanSeek = false;
  std::unique_ptr<CqSaveFile> m_pSave;  // a file-path target
  bool m_bMemory = false;
  uint8_t* m_pFixed = nullptr;
  std::vector<uint8_t> m_memory;
  uint64_t m_nCapacity = 0;
  uint64_t m_nUsed = 0;
  std::vector<CqItemRecord> m_records;
  bool m_bClosed = false;
  // Write position relative to m_nBase; the central directory's offsets add m_nBase back.
  uint64_t m_nOffset = 0;
  // The item being added.
  int m_hSource = -1;
  const uint8_t* m_pSource = nullptr;
  uint64_t m_nSourceLength = 0;
  uint64_t m_nSourcePos = 0;
  // Deflate output block, written out each time deflate fills it.
  uint8_t m_buffer[kBlock];
};

namespace {

// Nonzero when the handle is not a usable writer.
uint32_t fnCheckWriter(CqZipHandle* h) { return fnZipCheckHandle(h, CqZipHandle::writer); }

// Adds every regular file below dir, sorted by name within each folder, recursing into folders
// with prefix + name + "/". Links are skipped, and skipTop applies only at the top level. The
// first failure stops the walk with false; items already added stay.
bool fnWalk(CqZipHandle* handle, const fs::path& dir, const std::u16string& prefix, std::u16string_view skipTop) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    entries.push_back(*it);
  }
  if (ec) return false;
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& e : entries) {
    std::u16string name = e.path().filename().u16string();
    if (e.is_symlink(ec)) continue;  // never follow a link out of the tree
    if (e.is_directory(ec)) {
      if (!fnWalk(handle, e.path(), prefix + name + u"/", {})) return false;
    } else if (e.is_regular_file(ec)) {
      if (prefix.empty() && !skipTop.empty() && name == skipTop) continue;
      // The file's path is the source, with no length and kind kZipKindFile.
      if (fnZipAddItem(handle, prefix + name, e.path().c_str(), 0, kZipKindFile) != kZipOk) return false;
    }
  }
  return true;
}

}  // namespace

// Builds the handle through fnZipMakeHandle, with a lambda that runs fnCreate on the new writer.
CqZipHandle* fnZipCreate(void* target, uint64_t length, uint32_t kind, uint32_t* result) {
  return fnZipMakeHandle(
      CqZipHandle::writer, &CqZipHandle::m_pWriter,
      [&](CqZipWriter& writer) { return writer.fnCreate(target, length, kind); }, result);
}

uint32_t fnZipAddItem(CqZipHandle* handle, std::u16string_view name, const void* source, uint64_t length,
                      uint32_t kind, uint32_t options) {
  if (uint32_t rc = fnCheckWriter(handle)) return rc;
  return handle->m_pWriter->fnAdd(name, source, length, kind, options);
}

bool fnZipAddFolderTree(CqZipHandle* handle, const fs::path& root, const fs::path& folder, bool nested,
                        std::u16string_view skipTop) {
  if (fnCheckWriter(handle)) return false;
  const fs::path base = folder.empty() ? root : root / folder;
  // With nested, names carry the folder's generic path and "/" as a prefix; otherwise they are
  // relative to base.
  std::u16string prefix = nested && !folder.empty() ? folder.generic_u16string() + u"/" : u"";
  return fnWalk(handle, base, prefix, skipTop);
}

std::span<const uint8_t> fnZipGetMemory(CqZipHandle* handle) {
  // A handle that is not a writer gives an empty span.
  if (fnCheckWriter(handle)) return {};
  return handle->m_pWriter->fnMemory();
}

uint32_t fnZipCloseWriter(CqZipHandle* handle) {
  if (uint32_t rc = fnCheckWriter(handle)) return rc;
  // The writer and handle are freed on return even when fnClose fails, so the handle is invalid
  // afterwards.
  std::unique_ptr<CqZipWriter> writer(handle->m_pWriter);
  std::unique_ptr<CqZipHandle> owned(handle);
  return writer->fnClose();
}
