#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Resources.h"
#include "corekit/Corekit.h"
#include "platform/MessageBox.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

std::mutex g_mutex;
HINSTANCE g_appModule = nullptr;

// The platform's box in the framework's form: the application's name as the
// caption, the main window as the owner.
int fnShowMessageBox(const std::string& text, UINT type) { return fnMessageBox(fnUtf8ToUtf16(text), type); }

// At most `limit` bytes of `text`, never ending inside a UTF-8 character.
std::string fnCutText(const char* text, size_t limit) {
  size_t n = std::strlen(text);
  if (n > limit) {
    n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(text, n);
}

// Fills the "%s" of a message text with the arguments in order ("%%" is a
// percent sign). The text is never handed to a formatting function, so a
// stray conversion in it can read nothing.
std::string fnFillArguments(const std::string& text, const std::string* args, int count) {
  std::string out;
  int next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == 's') {
        if (next < count) out += args[next];
        ++next;
        ++i;
        continue;
      }
      if (text[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

HINSTANCE q32GetModule() { return fnCorekitModule(); }

void q32SetAppModule(HINSTANCE module) {
  std::lock_guard lock(g_mutex);
  g_appModule = module;
}

int q32ShowMsg(int id, HINSTANCE module, const char* first, const char* second, UINT type) {
  std::string text;
  UINT boxType;
  int used;  // how many arguments the message takes
  if (id < 0) {
    text = fnCutText(fnLoadCorekitString(static_cast<unsigned>(10000 + id)), 260);
    const UINT buttons = (id == -200 || id == -100) ? MB_YESNOCANCEL : id == -105 ? MB_YESNO : MB_OK;
    const UINT icon = id < -100 ? MB_ICONEXCLAMATION : MB_ICONHAND;
    boxType = buttons | icon;
    switch (id) {
      case -1: case -2: case -10: case -100: case -101: case -102: used = 0; break;
      case -3: case -4: case -5: case -6: case -7: case -9: case -104: case -105: case -106: case -200:
        used = 1;
        break;
      default: used = 2; break;
    }
  } else {
    if (!module) {
      std::lock_guard lock(g_mutex);
      module = g_appModule;
    }
    const char* loaded = module && module->m_pfnLoadString ? module->m_pfnLoadString(static_cast<unsigned>(id)) : nullptr;
    text = loaded ? loaded : "";
    UINT icon = type & MB_ICONMASK;
    if (icon == 0) icon = MB_ICONEXCLAMATION;
    boxType = (type & ~MB_ICONMASK) | icon;
    used = 2;
  }

  if (used > 0 && first) {
    size_t room = text.size() < 520 ? 520 - text.size() : 0;
    std::string args[2];
    args[0] = fnCutText(first, std::min<size_t>(room, 260));
    room -= args[0].size();
    if (used > 1 && second) args[1] = fnCutText(second, std::min<size_t>(room, 260));
    text = fnFillArguments(text, args, used);
  }
  return fnShowMessageBox(text, boxType);
}

int q32ShowMsgStr(const char* text, UINT type) {
  if ((type & MB_ICONMASK) == 0) type |= MB_ICONEXCLAMATION;
  return fnShowMessageBox(text ? text : "", type);
}

void q32ShowSysMsg(DWORD error) {
  if (error == 0) error = fnGetLastError();
  if (error == 0) return;
  fnMessageBox(fnFormatMessage(error), MB_OK);
}

HRESULT DllGetVersion(DLLVERSIONINFO* info) {
  if (!info || info->cbSize < sizeof(DLLVERSIONINFO)) return E_FAIL;
  const auto resource = fnCorekitVersionResource();
  // The fixed information follows the 6-byte header and the key
  // "VS_VERSION_INFO" in UTF-16 with its terminator, aligned to 4 bytes.
  const size_t fixed = (6 + 16 * 2 + 3) & ~size_t{3};
  if (resource.size() < fixed + 24) return E_FAIL;
  auto read32 = [&](size_t at) {
    return static_cast<DWORD>(resource[at]) | static_cast<DWORD>(resource[at + 1]) << 8 |
           static_cast<DWORD>(resource[at + 2]) << 16 | static_cast<DWORD>(resource[at + 3]) << 24;
  };
  if (read32(fixed) != 0xFEEF04BD) return E_FAIL;
  std::memset(info, 0, sizeof(DLLVERSIONINFO));
  info->dwMajorVersion = read32(fixed + 16);
  info->dwMinorVersion = read32(fixed + 20);
  info->dwPlatformID = DLLVER_PLATFORM_WINDOWS;
  return S_OK;
}
