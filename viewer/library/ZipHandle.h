// The zip layer's handle and result codes, shared by the reader and the writer.
//
// Callers hold a CqZipHandle*: a reader from fnZipOpen (ZipReader.h) or a
// writer from fnZipCreate (ZipWriter.h). Every operation checks the handle
// first: a null handle answers kZipArgs, a handle of the other kind
// kZipWrongKind. Nothing throws; every operation returns a result code.
#pragma once

#include <cstdint>
#include <memory>

class CqZipReader;
class CqZipWriter;

// Result codes of the zip layer.
enum : uint32_t {
  kZipOk = 0,
  kZipDupHandle = 0x100,       // duplicating the source handle failed
  kZipNoFile = 0x200,          // opening or creating a file failed
  kZipNoAlloc = 0x300,         // creating the memory of a target failed
  kZipWrite = 0x400,           // writing failed
  kZipNotFound = 0x500,        // no entry with that name
  kZipMore = 0x600,            // memory extraction: more data follows
  kZipCorrupt = 0x700,         // reading the entry's local header failed
  kZipRead = 0x800,            // reading entry data failed (also a CRC or size mismatch)
  kZipUnsafeName = 0x900,      // a relative target that would leave the root folder
  kZipArgs = 0x10000,          // bad arguments
  kZipMemSize = 0x30000,       // a memory target of size 0, or one that is full
  kZipFailed = 0x40000,        // the writer had failed before
  kZipEnded = 0x50000,         // the writer is already closed
  kZipMissize = 0x60000,       // the data of an item was shorter or longer than announced
  kZipWrongKind = 0x80000,     // handle of the wrong kind
  kZipNotInited = 0x1000000,   // already open, or no file to work on
  kZipSeek = 0x2000000,        // the file cannot seek
  kZipNoChange = 0x4000000,    // completing an item's header failed on a target that cannot seek
  kZipFlate = 0x5000000,       // compressing or inflating failed
};

// Kinds of sources and targets.
enum : uint32_t {
  kZipKindHandle = 1,  // `source` points to an int file descriptor; the layer duplicates it
  kZipKindFile = 2,    // `source` is a NUL-terminated UTF-8 path (path.c_str())
  kZipKindMemory = 3,  // `source` is a buffer of `length` bytes
  kZipKindFolder = 4,  // writer items only: a folder entry, no source
};

struct CqZipHandle {
  enum Kind : uint32_t { reader = 1, writer = 2 };
  uint32_t m_nKind = 0;
  CqZipReader* m_pReader = nullptr;  // owned when m_nKind is reader
  CqZipWriter* m_pWriter = nullptr;  // owned when m_nKind is writer
};

// For the reader and the writer: kZipOk when `handle` is a live handle of
// `kind`; kZipWrongKind for a handle of the other kind; else kZipArgs.
inline uint32_t fnZipCheckHandle(const CqZipHandle* handle, uint32_t kind) {
  if (!handle) return kZipArgs;
  const bool known = handle->m_nKind == CqZipHandle::reader || handle->m_nKind == CqZipHandle::writer;
  if (handle->m_nKind != kind) return known ? kZipWrongKind : kZipArgs;
  const bool held = kind == CqZipHandle::reader ? handle->m_pReader != nullptr : handle->m_pWriter != nullptr;
  return held ? kZipOk : kZipArgs;
}

// For the reader and the writer: makes a T, starts it with start(T&) (a
// result code) and hands it over in a new handle of `kind`, stored in
// `slot`. Null, with the start's result in *result when given, when the
// start fails; the caller owns the handle.
template <class T, class Start>
CqZipHandle* fnZipMakeHandle(uint32_t kind, T* CqZipHandle::*slot, Start start, uint32_t* result) {
  auto object = std::make_unique<T>();
  const uint32_t rc = start(*object);
  if (result) *result = rc;
  if (rc != kZipOk) return nullptr;
  auto handle = std::make_unique<CqZipHandle>();
  handle->m_nKind = kind;
  (*handle).*slot = object.release();
  return handle.release();
}

// True for a reader handle and for a null handle, false for a writer.
bool fnZipIsReader(const CqZipHandle* handle);

// Closes a handle of either kind (fnZipClose or fnZipCloseWriter) and returns
// that result code.
uint32_t fnZipCloseAny(CqZipHandle* handle);

// Owns a handle and closes it when dropped.
struct CqZipHandleCloser {
  void operator()(CqZipHandle* handle) const { fnZipCloseAny(handle); }
};
using CqZipHandlePtr = std::unique_ptr<CqZipHandle, CqZipHandleCloser>;
