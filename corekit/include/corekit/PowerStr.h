// A string with path, file, disk and size-text operations.
//
// Texts are UTF-8; paths use "/" as the separator. UTF-8 never places a "/"
// or "." inside a multibyte character, so byte scanning never splits one.
// Every operation that produces a text replaces the whole content, except
// fnSegmentConcat, which appends. Nothing here reports failure: a file or
// disk that cannot be read gives a zero size, a 0% share or an unchanged
// string.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "corekit/WinTypes.h"

class CqPowerStr : public std::string {
 public:
  CqPowerStr() = default;
  // A text, or (a value below 65536) the id of one of the library's strings;
  // null gives an empty string.
  CqPowerStr(const char* text);
  CqPowerStr(const std::string& text) : std::string(text) {}
  CqPowerStr& operator=(const char* text);
  CqPowerStr& operator=(const std::string& text) {
    assign(text);
    return *this;
  }

  // Appends "/" unless the string already ends with one; "" becomes "/".
  void fnAppendSlash();
  // Drops one trailing "/".
  void fnRemoveSlash();

  // The path operations leave the string empty for a null or empty path and
  // for a path that lacks what they look for.
  // The folder part with its trailing "/": "a/b.txt" gives "a/".
  void fnSplitPathName(const char* path);
  // The part after the last "/", or the whole path.
  void fnSplitFileName(const char* path);
  // The file name up to its first dot; only for a path with a folder.
  void fnSplitFileTitle(const char* path);
  // The part after the last dot anywhere in the path.
  void fnSplitExtName(const char* path);
  // The root with its "/": "/" for "/a/b", "C:/" for "C:/a", "//srv/" for a
  // network path "//srv/share".
  void fnSplitRootName(const char* path);

  // Appends one segment of a list of zero-separated texts (file-dialog
  // filters): the first segment becomes the content, each further one
  // follows a zero character; null appends only the zero.
  void fnSegmentConcat(const char* text);

  // The file's size as a size text; 0 KB when it cannot be opened.
  void fnFileSize(const char* path);
  // The file's last-write time as a local date and time text; unchanged
  // when the file cannot be opened.
  void fnFileDateTime(const char* path, bool hour24, bool seconds);
  // The size (total) or the space free for the caller of the disk holding
  // `path`, as a size text.
  void fnDiskSpace(const char* path, bool total);
  // The used (used) or free share of that disk as "N%".
  void fnDiskSpaceRatio(const char* path, bool used);
  // The locale's short date, a space and the time.
  void fnDateTimeString(const SYSTEMTIME& t, bool hour24, bool seconds);
  void fnDateTimeString(const std::time_t& t, bool hour24, bool seconds);
  // " KB" below 1 MB, " MB" below 1 GB, else " GB", with one decimal when
  // it is not 0: 1536 gives "1.5 KB", 3145728 gives "3 MB".
  void fnSizeString(const ULARGE_INTEGER& n);
  void fnSizeString(unsigned long n);

 private:
  void fnSet(const char* text) { assign(text ? text : ""); }
};
