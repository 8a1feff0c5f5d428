/*
 * Turns file and archive failure causes into exception messages, appending the path when one is
 * given, and maps errno values to file causes. A file exception that carries a nonzero OS error,
 * and every memory exception, also sets the last-error value through fnSetLastError.
 */
#include "platform/Exceptions.h"

#include "platform/System.h"

#include <cerrno>

namespace {

// Example: fileNotFound with path /tmp/a gives the message "file not found: /tmp/a"; an empty path
// leaves just the text.
const char* fnFileCauseText(CqFileException::Cause c) {
  switch (c) {
    case CqFileException::none: return "no error";
    case CqFileException::genericException: return "file error";
    case CqFileException::fileNotFound: return "file not found";
    case CqFileException::badPath: return "bad path";
    case CqFileException::tooManyOpenFiles: return "too many open files";
    case CqFileException::accessDenied: return "access denied";
    case CqFileException::invalidFile: return "invalid file";
    case CqFileException::removeCurrentDir: return "cannot remove the current folder";
    case CqFileException::directoryFull: return "folder full";
    case CqFileException::badSeek: return "bad seek";
    case CqFileException::hardIO: return "input/output error";
    case CqFileException::sharingViolation: return "sharing violation";
    case CqFileException::lockViolation: return "lock violation";
    case CqFileException::diskFull: return "disk full";
    case CqFileException::endOfFile: return "unexpected end of file";
  }
  // Reached only by values outside the enumerators.
  return "file error";
}

const char* fnArchiveCauseText(CqArchiveException::Cause c) {
  switch (c) {
    case CqArchiveException::none: return "no error";
    case CqArchiveException::genericException: return "archive error";
    case CqArchiveException::readOnly: return "archive is read-only";
    case CqArchiveException::endOfFile: return "unexpected end of archive";
    case CqArchiveException::writeOnly: return "archive is write-only";
    case CqArchiveException::badIndex: return "bad archive format";
    case CqArchiveException::badClass: return "bad class in archive";
    case CqArchiveException::badSchema: return "unsupported archive version";
  }
  return "archive error";
}

}  // namespace

CqFileException::CqFileException(Cause cause, std::filesystem::path file, int osError)
    : CqException(std::string(fnFileCauseText(cause)) + (file.empty() ? "" : ": " + file.string())),
      m_cause(cause),
      m_strFileName(std::move(file)),
      m_lOsError(osError) {
  // An osError of 0 leaves the last error untouched; otherwise the errno value is translated
  // first.
  if (osError != 0) fnSetLastError(fnErrorFromErrno(osError));
}

CqMemoryException::CqMemoryException() : CqException("out of memory") { fnSetLastError(ERROR_NOT_ENOUGH_MEMORY); }

// Several errno values fold into one cause: EEXIST and EISDIR count as accessDenied, 0 gives none,
// and any value not listed gives genericException.
CqFileException::Cause CqFileException::fnCauseFromErrno(int err) {
  switch (err) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST: return accessDenied;
    case EBADF:
    case EINVAL: return invalidFile;
    case ENOSPC:
    case EDQUOT: return diskFull;
    case EIO: return hardIO;
    case EBUSY:
    case ETXTBSY: return sharingViolation;
    case ESPIPE: return badSeek;
    default: return genericException;
  }
}

// The archive message is built as the file message is: cause text, then ": path" when a path is
// given.
CqArchiveException::CqArchiveException(Cause cause, std::filesystem::path file)
    : CqException(std::string(fnArchiveCauseText(cause)) + (file.empty() ? "" : ": " + file.string())),
      m_cause(cause),
      m_strFileName(std::move(file)) {}
