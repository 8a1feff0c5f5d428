// The stored texts and numbers of an archive (User.dat and the other
// stored files): a run of texts, counts and numbers until the input ends.
// The same run goes through a memory file (read in place) and through a file
// read by blocks (the disk's way, with the smallest buffer, so that texts
// straddle its refills); both must read the same values and stop alike.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Archive.h"
#include "platform/Exceptions.h"

namespace {

// A file that is not a memory file to the archive: reads come in blocks from
// a copy of the bytes.
class CqBlockFile : public CqFile {
 public:
  explicit CqBlockFile(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  size_t fnRead(void* buffer, size_t count) override {
    const size_t n = std::min(count, m_bytes.size() - std::min(m_nPos, m_bytes.size()));
    if (n) std::memcpy(buffer, m_bytes.data() + m_nPos, n);
    m_nPos += n;
    return n;
  }
  uint64_t fnSeek(int64_t offset, SeekPosition from) override {
    const int64_t base = from == begin ? 0 : from == current ? static_cast<int64_t>(m_nPos) : static_cast<int64_t>(m_bytes.size());
    m_nPos = static_cast<size_t>(std::max<int64_t>(0, base + offset));
    return m_nPos;
  }
  uint64_t fnGetPosition() const override { return m_nPos; }
  uint64_t fnGetLength() const override { return m_bytes.size(); }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_nPos = 0;
};

using CqValue = std::variant<std::u16string, uint32_t>;

// The values read until the input ends or is refused, and whether it was.
std::pair<std::vector<CqValue>, bool> fnReadRun(CqFile& file, unsigned choice, size_t bufferSize) {
  std::vector<CqValue> values;
  try {
    CqArchive ar(file, CqArchive::load, bufferSize);
    for (unsigned i = 0; i < 256 && ar.fnRemaining() > 0; ++i) {
      switch ((choice >> (i % 4 * 2)) & 3) {
        case 0:
        case 1:
          values.emplace_back(ar.fnReadString());
          break;
        case 2:
          values.emplace_back(ar.fnReadCount());
          break;
        default: {
          uint32_t value = 0;
          ar >> value;
          values.emplace_back(value);
          break;
        }
      }
    }
  } catch (const CqException&) {
    return {std::move(values), true};
  }
  return {std::move(values), false};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CqFuzzInput input(data, size);
  CqMemFile memory(input.m_bytes);
  CqBlockFile blocks(std::vector<uint8_t>(input.m_bytes.begin(), input.m_bytes.end()));
  const auto inPlace = fnReadRun(memory, input.m_nChoice, 4096);
  const auto byBlocks = fnReadRun(blocks, input.m_nChoice, 64);
  if (inPlace != byBlocks) std::abort();
  return 0;
}
