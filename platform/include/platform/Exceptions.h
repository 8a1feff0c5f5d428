// The exceptions through which file, archive and memory failures travel.
//
// These are the only objects that cross from the libraries into the program
// on failure; every file and archive step of the program catches them and
// turns them into one message for the user.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

class CqException : public std::exception {
 public:
  explicit CqException(std::string what) : m_strWhat(std::move(what)) {}
  const char* what() const noexcept override { return m_strWhat.c_str(); }

 private:
  std::string m_strWhat;
};

class CqFileException : public CqException {
 public:
  enum Cause {
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile,
  };
  // A non-zero `osError` (an errno value) becomes the thread's last error.
  CqFileException(Cause cause, std::filesystem::path file, int osError = 0);
  // Maps an errno value to the cause the program reports.
  static Cause fnCauseFromErrno(int err);

  Cause m_cause;
  std::filesystem::path m_strFileName;
  int m_lOsError;
};

class CqArchiveException : public CqException {
 public:
  enum Cause { none, genericException, readOnly, endOfFile, writeOnly, badIndex, badClass, badSchema };
  explicit CqArchiveException(Cause cause, std::filesystem::path file = {});

  Cause m_cause;
  std::filesystem::path m_strFileName;
};

// Sets the thread's last error to ERROR_NOT_ENOUGH_MEMORY, as a failed
// allocation on Windows does.
class CqMemoryException : public CqException {
 public:
  CqMemoryException();
};

class CqResourceException : public CqException {
 public:
  CqResourceException() : CqException("resource failure") {}
};

class CqNotSupportedException : public CqException {
 public:
  CqNotSupportedException() : CqException("not supported") {}
};
