// A file that replaces another only where its bytes differ.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/File.h"
#include "platform/Files.h"

// Written once from its beginning to its end (no seeking, no reading), it
// takes the place of `target` at fnCommit, whole, as CqSaveFile does, unless
// the target holds the same bytes already: then nothing is written at all.
// The bytes are compared with the target's as they come, a block at a time,
// so no copy of the whole is kept in memory; from the first difference on
// they go to a new file beside the target, which first receives the equal
// part from the target in the kernel. The target compared against is the
// file opened at construction: when the path names another file at commit
// (replaced or removed meanwhile), the whole is written after all; when that
// file itself changed (written in place), the bytes compared are gone and
// the save fails. Failures throw CqFileException with their cause.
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

  // Leaves the target alone when it is still the file compared against and
  // holds the bytes written, else flushes the new file to the device
  // (unless not `durable`) and renames it over the target (CqSaveFile). False,
  // with the target untouched, on any failure; fnGetError() then tells it.
  bool fnCommit(bool durable = true);
  // The same; a failure throws CqFileException with its cause.
  void fnCommitOrThrow(bool durable = true);
  // Whether the bytes written so far differ from the target's beginning.
  bool fnDiffers() const { return m_pSave != nullptr; }
  // The errno of the failure that ended the save (0 while there was none).
  int fnGetError() const { return m_nError; }

 private:
  // From here on the bytes go to a new file that holds the target's first
  // m_nWritten bytes.
  void fnDiverge();
  // Whether the file opened as the target still holds what it held then.
  bool fnOldUnchanged() const;
  [[noreturn]] void fnFail(int err);

  std::unique_ptr<CqReadOnlyFile> m_pOld;
  std::unique_ptr<CqSaveFile> m_pSave;
  std::vector<uint8_t> m_block;
  uint64_t m_nWritten = 0;
  // The target as opened (nothing when there was none).
  std::optional<CqFileIdentity> m_old;
  int m_nError = 0;
};
