// The registry: the program's settings store of keys and values.
//
// Three roots, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE,
// each a tree of keys named by paths such as "Software\Vellora\TamsoViewer".
// Key and value names compare ASCII case-insensitively and keep the case
// they were created with. A key holds named values and an unnamed default
// value (the empty name); a value is a text (REG_SZ, UTF-16), a 32-bit
// number (REG_DWORD) or bytes (REG_BINARY). A missing key or value reads as
// missing, never as an empty text, and reading a value as another type than
// it has reads as missing too.
//
// The store is the file "registry.dat" in the layer's state folder, shared
// by all roots (there is no machine-wide store on this platform: the
// HKEY_LOCAL_MACHINE of one user is that user's). Every call reads it anew
// under a shared lock; every change rewrites it under an exclusive lock and
// replaces it atomically, so processes see each other's changes at once and
// a crash leaves either the old store or the new one. A store that does not
// parse is set aside as "registry.dat.damaged" (or "...damaged-2" and on,
// when an older one is kept there) on the next write and the registry starts
// empty; a store that exists but cannot be opened just now is left alone and
// the write fails. Neither is ever overwritten.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class CqRegRoot : uint8_t { currentUser, classesRoot, localMachine };
inline constexpr CqRegRoot HKEY_CURRENT_USER = CqRegRoot::currentUser;
inline constexpr CqRegRoot HKEY_CLASSES_ROOT = CqRegRoot::classesRoot;
inline constexpr CqRegRoot HKEY_LOCAL_MACHINE = CqRegRoot::localMachine;

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;

// An open key. Holds no lock and no file between calls: it names the key,
// and each call checks that the key still exists (a key deleted meanwhile,
// by any process, makes every call on it fail).
class CqRegKey {
 public:
  // Opens an existing key; false when it is missing. The empty path opens
  // the root itself.
  bool fnOpen(CqRegRoot root, std::u16string_view subKey);
  // Opens the key, creating it and its parents when missing. False when the
  // store cannot be written or a component is over-long (empty components,
  // as in a doubled or trailing "\", are skipped).
  bool fnCreate(CqRegRoot root, std::u16string_view subKey);
  void fnClose() { m_bOpen = false; }
  bool fnIsOpen() const { return m_bOpen; }

  // Values; the empty name is the default value.
  std::optional<uint32_t> fnQueryType(std::u16string_view name) const;
  std::optional<std::u16string> fnQueryString(std::u16string_view name) const;
  std::optional<uint32_t> fnQueryDword(std::u16string_view name) const;
  std::optional<std::vector<uint8_t>> fnQueryBinary(std::u16string_view name) const;
  // Each replaces the value whatever its type was. False when the key is
  // gone, the store cannot be written or the value is over 1 MiB.
  bool fnSetString(std::u16string_view name, std::u16string_view value);
  bool fnSetDword(std::u16string_view name, uint32_t value);
  bool fnSetBinary(std::u16string_view name, const std::vector<uint8_t>& value);
  // False when there was no such value.
  bool fnDeleteValue(std::u16string_view name);

  // Deletes a subkey (a path below this key) with everything under it.
  // False when it does not exist.
  bool fnDeleteSubKey(std::u16string_view subKey);
  // Names of the direct subkeys, in name order.
  std::vector<std::u16string> fnEnumSubKeys() const;
  // Names of the values, in the order they were first set ("" for the
  // default value).
  std::vector<std::u16string> fnEnumValues() const;

 private:
  CqRegRoot m_root = HKEY_CURRENT_USER;
  std::u16string m_strPath;
  bool m_bOpen = false;
};
