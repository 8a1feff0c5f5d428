// A file that replaces another only where its bytes differ.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/File.h"

class CqReadOnlyFile;
class CqSaveFile;

// Written once from its beginning to its end (no seeking, no reading), it
// takes the place of `target` at fnCommit, whole, as CqSaveFile does, unless
// the target holds the same bytes already: then nothing is written at all.
// The bytes are compared with the target's as they come, a block at a time,
// so no copy of the whole is kept in memory; from the first difference on
// they go to a new file beside the target, which first receives the equal
// part from the target in the kernel. Failures throw CqFileException.
class CqUpdateFile : public CqFile {
 public:
  explicit CqUpdateFile(const std::filesystem::path& target);
  ~CqUpdateFile() override;  // an uncommitted new file is discarded

  size_t fnRead(void* buffer, size_t count) override;
  void fnWrite(const void* buffer, size_t count) override;
  uint64_t fnSeek(int64_t offset, SeekPosition from) override;
  uint64_t fnGetPosition() const override { return m_nWritten; }
  uint64_t fnGetLength() const override { return m_nWritten; }
  void fnSetLength(uint64_t length) override;
  void fnFlush() override {}
  void fnClose() override {}

  // Leaves the target alone when it holds the bytes written, else flushes
  // the new file to the disk (unless not `durable`) and renames it over the
  // target. False, with the target untouched, on any failure.
  bool fnCommit(bool durable = true);
  // Whether the bytes written so far differ from the target's beginning.
  bool fnDiffers() const { return m_pSave != nullptr; }

 private:
  // From here on the bytes go to a new file that holds the target's first
  // m_nWritten bytes.
  void fnDiverge();

  std::unique_ptr<CqReadOnlyFile> m_pOld;
  std::unique_ptr<CqSaveFile> m_pSave;
  std::vector<uint8_t> m_block;
  uint64_t m_nWritten = 0;
};
