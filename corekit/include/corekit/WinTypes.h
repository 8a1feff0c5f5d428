// The small value types of the desktop platform that corekit's interface
// speaks: colours, palette entries, integer points and rectangles, bitmap
// headers, palettes and module handles. Message-box types and results (MB_...,
// IDOK, ...) are the platform layer's (platform/MessageBox.h, Window.h).
//
// corekit defines them itself so that its public headers stand alone; they
// carry the platform's field names and layouts, and nothing else.
#pragma once

#include <cstdint>
#include <vector>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using LONG = int32_t;
using BOOL = int;
using HRESULT = int32_t;
using COLORREF = uint32_t;  // 0x00BBGGRR

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct POINT {
  LONG x;
  LONG y;
};

struct SIZE {
  LONG cx;
  LONG cy;
};

struct CPoint : POINT {
  CPoint() : POINT{0, 0} {}
  CPoint(int x0, int y0) : POINT{x0, y0} {}
  bool operator==(const CPoint& o) const { return x == o.x && y == o.y; }
};

struct CSize : SIZE {
  CSize() : SIZE{0, 0} {}
  CSize(int cx0, int cy0) : SIZE{cx0, cy0} {}
  bool operator==(const CSize& o) const { return cx == o.cx && cy == o.cy; }
};

struct CRect : RECT {
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const CRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// A 64-bit unsigned count with its two halves.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  uint64_t QuadPart;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// A sound format: PCM when the tag is WAVE_FORMAT_PCM.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
inline constexpr WORD WAVE_FORMAT_PCM = 1;

// WM_NOTIFY's lParam: the notifying window (a platform window handle), its
// id and the notice.
struct NMHDR {
  uint64_t hwndFrom;
  uintptr_t idFrom;
  UINT code;
};

struct DLLVERSIONINFO {
  DWORD cbSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformID;
};
inline constexpr DWORD DLLVER_PLATFORM_WINDOWS = 1;

// A module handle stands for the module's string table: a function that
// gives the text of a string id, or null when the module has none.
struct CqModuleStrings {
  const char* (*m_pfnLoadString)(unsigned id);
};
using HINSTANCE = const CqModuleStrings*;

// A logical palette: a table of entries that exists once created.
class CPalette {
 public:
  // Creates a palette of `count` black entries; false when it exists.
  bool fnCreate(unsigned count) {
    if (m_bCreated) return false;
    m_entries.assign(count, PALETTEENTRY{0, 0, 0, 0});
    m_bCreated = true;
    return true;
  }
  bool fnIsCreated() const { return m_bCreated; }
  UINT GetEntryCount() const { return static_cast<UINT>(m_entries.size()); }
  // Both copy at most the entries that exist and return how many they did.
  UINT SetPaletteEntries(UINT start, UINT count, const PALETTEENTRY* entries) {
    UINT n = 0;
    for (; n < count && start + n < m_entries.size(); ++n) m_entries[start + n] = entries[n];
    return n;
  }
  UINT GetPaletteEntries(UINT start, UINT count, PALETTEENTRY* entries) const {
    UINT n = 0;
    for (; n < count && start + n < m_entries.size(); ++n) entries[n] = m_entries[start + n];
    return n;
  }

 private:
  std::vector<PALETTEENTRY> m_entries;
  bool m_bCreated = false;
};
