// The block allocator behind every large buffer of the library. Internal to
// corekit.
//
// A block is described by four values its owner keeps and passes back
// unchanged: the pointer, its size, the swap file's descriptor (-1 for a
// block in ordinary memory) with the mapping (null in ordinary memory), and
// the swap file's path (empty in ordinary memory).
#pragma once

#include <string>

class CqVMPolicy;

// `size` writable bytes with undefined contents, in memory or in a swap
// file, as the process-wide policy decides. Throws CqMemoryException when no
// place can be found or a step fails; nothing is left on disk then.
void* fnAllocVMBuf(unsigned long size, int& file, void*& mapping, std::string& path);
// The same with an explicit policy.
void* fnAllocVMBuf(CqVMPolicy& policy, unsigned long size, int& file, void*& mapping, std::string& path);

// Releases a block and resets the descriptor (-1, null, empty path); a swap
// file is deleted.
void fnFreeVMBuf(void* block, unsigned long size, int& file, void*& mapping, std::string& path);
void fnFreeVMBuf(CqVMPolicy& policy, void* block, unsigned long size, int& file, void*& mapping, std::string& path);

// Deletes the swap files of blocks still held (at unload).
void fnDeleteLiveSwapFiles();

// One block with its descriptor, released when destroyed.
class CqVMBlock {
 public:
  CqVMBlock() = default;
  explicit CqVMBlock(unsigned long size) { fnAlloc(size); }
  CqVMBlock(CqVMPolicy& policy, unsigned long size) : m_pPolicy(&policy) { fnAlloc(size); }
  ~CqVMBlock() { fnFree(); }
  CqVMBlock(const CqVMBlock&) = delete;
  CqVMBlock& operator=(const CqVMBlock&) = delete;

  void fnAlloc(unsigned long size);
  void fnFree();

  void* fnGetData() const { return m_pData; }
  unsigned long fnGetSize() const { return m_nSize; }
  bool fnIsSwapped() const { return m_hFile != -1; }
  const std::string& fnGetPath() const { return m_strPath; }

 private:
  CqVMPolicy* m_pPolicy = nullptr;
  void* m_pData = nullptr;
  unsigned long m_nSize = 0;
  int m_hFile = -1;
  void* m_hMapping = nullptr;
  std::string m_strPath;
};
