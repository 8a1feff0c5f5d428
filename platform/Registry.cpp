/*
 * Emulates a subset of the registry in a single text file under the state folder. Each CqRegKey
 * call opens a CqRegistryFile for that call alone, taking a shared or exclusive lock on a side
 * file, loads and parses the whole store, works on it in memory and, when something changed,
 * serializes it and replaces the file atomically. Keys are a flat list of root plus full path
 * compared with fnEqualNoCase, and a key exists only through its own entry, so fnCreate adds one
 * for every prefix. A store that fails to parse is moved aside rather than overwritten.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// Upper bounds: value data of 1 MiB (text counts 2 bytes a unit), 255 units per key component,
// 16383 per value name, and 64 MiB for the whole store file.
constexpr size_t kMaxValueBytes = 1u << 20;
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr uint64_t kMaxStoreBytes = 64u << 20;
// The first line of a store must match this exactly.
constexpr std::string_view kHeader = "TamsoRegistry 1";

struct Value {
  std::u16string m_strName;
  // The type decides which of the three data fields is saved and queried; the others are ignored.
  uint32_t m_nType = REG_NONE;
  std::u16string m_strText;    // REG_SZ
  uint32_t m_nDword = 0;       // REG_DWORD
  std::vector<uint8_t> m_bytes;  // REG_BINARY
};

struct Key {
  CqRegRoot m_root;
  // Spelled as at creation, so lookups in other case still return this spelling.
  std::u16string m_strPath;  // components joined by "\", as created; "" for a root
  std::vector<Value> m_values;
};

struct Store {
  std::vector<Key> m_keys;

  // A linear scan; fnParse refuses duplicate keys, so at most one entry matches.
  Key* fnFind(CqRegRoot root, std::u16string_view path) {
    for (Key& k : m_keys)
      if (k.m_root == root && fnEqualNoCase(k.m_strPath, path)) return &k;
    return nullptr;
  }
};

const char* fnRootName(CqRegRoot root) {
  switch (root) {
    case CqRegRoot::classesRoot:
      return "HKCR";
    case CqRegRoot::localMachine:
      return "HKLM";
    default:
      // Any root other than the two named is written as HKCU.
      return "HKCU";
  }
}

std::optional<CqRegRoot> fnRootFromName(std::string_view name) {
  if (name == "HKCU") return CqRegRoot::currentUser;
  if (name == "HKCR") return CqRegRoot::classesRoot;
  if (name == "HKLM") return CqRegRoot::localMachine;
  return std::nullopt;
}

// A field of the store: "=" then printable ASCII as is and every other
// UTF-16 unit as "%XXXX", so any text survives, unpaired surrogates too.
std::string fnEscape(std::u16string_view s) {
  // The leading "=" keeps an empty string a field of its own, and escaping spaces keeps fields
  // space-free: "a b" becomes "=a%0020b".
  std::string out = "=";
  static const char* hex = "0123456789ABCDEF";
  for (char16_t c : s) {
    if (c > 0x20 && c < 0x7F && c != u'%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
    }
  }
  return out;
}

int fnHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::u16string> fnUnescape(std::string_view s) {
  if (s.empty() || s[0] != '=') return std::nullopt;
  std::u16string out;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] != '%') {
      // Each plain byte becomes one unit; only escapes can produce units above 0x7F.
      out += static_cast<char16_t>(static_cast<unsigned char>(s[i]));
      continue;
    }
    char16_t c = 0;
    for (size_t j = 1; j <= 4; ++j) {
      // A truncated or non-hex escape makes the whole field, and so the store, invalid.
      if (i + j >= s.size()) return std::nullopt;
      const int d = fnHexDigit(s[i + j]);
      if (d < 0) return std::nullopt;
      c = static_cast<char16_t>((c << 4) | d);
    }
    out += c;
    i += 4;
  }
  return out;
}

// Splits at every single space, so two spaces in a row give an empty field and change the field
// count.
std::vector<std::string_view> fnFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::string fnSerialize(const Store& store) {
  std::string out(kHeader);
  out += '\n';
  static const char* hex = "0123456789abcdef";
  for (const Key& k : store.m_keys) {
    out += "key ";
    out += fnRootName(k.m_root);
    out += ' ' + fnEscape(k.m_strPath) + '\n';
    for (const Value& v : k.m_values) {
      switch (v.m_nType) {
        case REG_SZ:
          out += "sz " + fnEscape(v.m_strName) + ' ' + fnEscape(v.m_strText);
          break;
        case REG_DWORD:
          // DWORD data is plain decimal, unescaped.
          out += "dword " + fnEscape(v.m_strName) + ' ' + std::to_string(v.m_nDword);
          break;
        default:
          // Any other type is written as binary: "=" followed by two lowercase hex digits per
          // byte, just "=" when empty.
          out += "binary " + fnEscape(v.m_strName) + " =";
          for (uint8_t b : v.m_bytes) {
            out += hex[b >> 4];
            out += hex[b & 0xF];
          }
          break;
      }
      out += '\n';
    }
  }
  return out;
}

// Strict: a store with any line it does not understand is damaged as a
// whole, rather than half-read and then written back without the rest.
std::optional<Store> fnParse(std::string_view text) {
  Store store;
  Key* current = nullptr;
  bool first = true;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // a store always ends with a line break
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      if (line != kHeader) return std::nullopt;
      first = false;
      continue;
    }
    auto f = fnFields(line);
    if (f.size() == 3 && f[0] == "key") {
      auto root = fnRootFromName(f[1]);
      auto path = fnUnescape(f[2]);
      // A bad root, a bad path or a repeated key makes the store damaged.
      if (!root || !path || store.fnFind(*root, *path)) return std::nullopt;
      store.m_keys.push_back({*root, *path, {}});
      // Value lines that follow belong to this key until the next key line; the pointer is reset
      // after each push, so reallocation never leaves it stale.
      current = &store.m_keys.back();
      continue;
    }
    // A value line before any key line, or any line without three fields, is damage.
    if (f.size() != 3 || !current) return std::nullopt;
    Value v;
    auto name = fnUnescape(f[1]);
    if (!name) return std::nullopt;
    v.m_strName = *name;
    if (f[0] == "sz") {
      auto t = fnUnescape(f[2]);
      if (!t) return std::nullopt;
      v.m_nType = REG_SZ;
      v.m_strText = *t;
    } else if (f[0] == "dword") {
      uint64_t n = 0;
      // At most 10 decimal digits, then checked to fit 32 bits: 4294967296 is refused.
      if (f[2].empty() || f[2].size() > 10) return std::nullopt;
      for (char c : f[2]) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      if (n > UINT32_MAX) return std::nullopt;
      v.m_nType = REG_DWORD;
      v.m_nDword = static_cast<uint32_t>(n);
    } else if (f[0] == "binary") {
      std::string_view h = f[2];
      // An odd number of hex digits is refused.
      if (h.empty() || h[0] != '=' || (h.size() - 1) % 2 != 0) return std::nullopt;
      v.m_nType = REG_BINARY;
      for (size_t i = 1; i < h.size(); i += 2) {
        const int hi = fnHexDigit(h[i]), lo = fnHexDigit(h[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        v.m_bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
      }
    } else {
      return std::nullopt;
    }
    current->m_values.push_back(std::move(v));
  }
  // A store without even a header line, such as an empty file, is damaged.
  if (first) return std::nullopt;
  return store;
}

// Splits "A\B\\C\" into its components; nothing when a component is too long.
std::optional<std::vector<std::u16string>> fnSplitPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    // Empty components are skipped, so leading, doubled and trailing backslashes vanish: "A\B\\C\"
    // gives A, B and C.
    if (end > start) {
      if (end - start > kMaxKeyName) return std::nullopt;
      parts.emplace_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return parts;
}

// Joins only the first count parts, which fnCreate uses to name each prefix.
std::u16string fnJoin(const std::vector<std::u16string>& parts, size_t count) {
  std::u16string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += u'\\';
    out += parts[i];
  }
  return out;
}

std::u16string fnJoinPath(std::u16string_view base, std::u16string_view sub) {
  // An empty base is the root key itself.
  if (base.empty()) return std::u16string(sub);
  if (sub.empty()) return std::u16string(base);
  return std::u16string(base) + u'\\' + std::u16string(sub);
}

// Access to the store file under its lock, for one call.
class CqRegistryFile {
 public:
  // The lock is taken on construction and held for the life of the object, which spans the load
  // and the save.
  explicit CqRegistryFile(bool write)
      : m_bWrite(write),
        m_lock(fnGetStateFolder() / "registry.lock", write ? CqFileLock::exclusive : CqFileLock::shared),
        m_path(fnGetStateFolder() / "registry.dat") {}

  bool fnLocked() const { return m_lock.fnHeld(); }

  // The store as it is now; a damaged one reads as empty and, for a writer,
  // is moved aside first so that the next save cannot destroy it.
  Store fnLoad() {
    auto bytes = fnReadWholeFile(m_path, kMaxStoreBytes);
    if (!bytes) {
      // Missing gives an empty store. Too large is moved aside; present but unreadable sets
      // m_bDamaged, so nothing is ever saved over it.
      if (fnGetFileSize(m_path).value_or(0) > kMaxStoreBytes)
        fnSetAside();
      else if (fnFileExists(m_path))
        m_bDamaged = true;  // there but unreadable now (no descriptor left, no access): keep it, write nothing
      return {};
    }
    auto store = fnParse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!store) {
      fnSetAside();
      return {};
    }
    return std::move(*store);
  }

  bool fnSave(const Store& store) {
    // A reader, a failed lock or a damaged store never saves.
    if (!m_bWrite || !fnLocked() || m_bDamaged) return false;
    const std::string text = fnSerialize(store);
    return fnWriteFileAtomic(m_path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }

 private:
  // Under a name of its own: a store damaged before is kept as well.
  void fnSetAside() {
    if (!m_bWrite) return;
    // Tries ".damaged", then ".damaged-2" up to ".damaged-100", and stops at the first successful
    // move.
    for (int i = 1; i <= 100; ++i) {
      fs::path aside = m_path;
      aside += i == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(i);
      // Moved, its folder flushed or not, the store is aside: a next name
      // would find nothing left to move.
      if (fnMoveFile(m_path, aside)) return;
    }
    // Failing to keep the damaged store blocks writing rather than lose it.
    m_bDamaged = true;
  }

  bool m_bWrite;
  bool m_bDamaged = false;
  CqFileLock m_lock;
  fs::path m_path;
};

// Runs `read` on the current store; nothing when the key is gone.
template <class R>
std::optional<R> fnRead(CqRegRoot root, const std::u16string& path, const std::function<std::optional<R>(Key&)>& read) {
  // Readers take the lock shared.
  CqRegistryFile file(false);
  if (!file.fnLocked()) return std::nullopt;
  Store store = file.fnLoad();
  Key* key = store.fnFind(root, path);
  if (!key) {
    // The root key of each root always exists, even with no entry in the store; here it is added
    // to the loaded copy only.
    if (!path.empty()) return std::nullopt;
    store.m_keys.push_back({root, u"", {}});
    key = &store.m_keys.back();
  }
  return read(*key);
}

// Runs `change` on the store and saves it when `change` reports a change.
bool fnWrite(CqRegRoot root, const std::u16string& path, const std::function<bool(Store&, Key&)>& change) {
  CqRegistryFile file(true);
  if (!file.fnLocked()) return false;
  Store store = file.fnLoad();
  Key* key = store.fnFind(root, path);
  if (!key) {
    // When a change is saved, a root key added here is saved with it.
    if (!path.empty()) return false;
    store.m_keys.push_back({root, u"", {}});
    key = &store.m_keys.back();
  }
  // No change reported means no save and false.
  if (!change(store, *key)) return false;
  return file.fnSave(store);
}

Value* fnFindValue(Key& key, std::u16string_view name) {
  for (Value& v : key.m_values)
    if (fnEqualNoCase(v.m_strName, name)) return &v;
  return nullptr;
}

bool fnSetValue(CqRegRoot root, const std::u16string& path, bool open, Value value) {
  // A closed key cannot take values.
  if (!open || value.m_strName.size() > kMaxValueName) return false;
  // DWORD values have no bytes, so they always pass this size check.
  const size_t size = value.m_nType == REG_SZ ? value.m_strText.size() * 2 : value.m_bytes.size();
  if (size > kMaxValueBytes) return false;
  return fnWrite(root, path, [&](Store&, Key& key) {
    if (Value* old = fnFindValue(key, value.m_strName)) {
      value.m_strName = old->m_strName;  // keeps the case it was created with
      *old = std::move(value);
    } else {
      key.m_values.push_back(std::move(value));
    }
    return true;
  });
}

}  // namespace

bool CqRegKey::fnOpen(CqRegRoot root, std::u16string_view subKey) {
  // A failed open leaves the key closed.
  m_bOpen = false;
  auto parts = fnSplitPath(subKey);
  if (!parts) return false;
  // The path is normalized through fnSplitPath and fnJoin; the key keeps the spelling stored at
  // creation.
  const std::u16string path = fnJoin(*parts, parts->size());
  auto found = fnRead<std::u16string>(root, path, [](Key& key) { return std::optional(key.m_strPath); });
  if (!found) return false;
  m_root = root;
  m_strPath = *found;
  m_bOpen = true;
  return true;
}

bool CqRegKey::fnCreate(CqRegRoot root, std::u16string_view subKey) {
  m_bOpen = false;
  auto parts = fnSplitPath(subKey);
  if (!parts) return false;
  std::u16string created;
  // Runs under the root path, which always resolves, and adds each missing prefix in order.
  const bool ok = fnWrite(root, u"", [&](Store& store, Key&) {
    for (size_t n = 1; n <= parts->size(); ++n) {
      const std::u16string prefix = fnJoin(*parts, n);
      if (!store.fnFind(root, prefix)) {
        // Spelled as the existing parent is, plus the new component.
        std::u16string spelled = n > 1 ? store.fnFind(root, fnJoin(*parts, n - 1))->m_strPath + u'\\' + (*parts)[n - 1]
                                       : (*parts)[0];
        store.m_keys.push_back({root, spelled, {}});
      }
    }
    // An empty subKey opens the root key.
    created = parts->empty() ? u"" : store.fnFind(root, fnJoin(*parts, parts->size()))->m_strPath;
    // Always reports a change, so the store is saved even when every key already existed.
    return true;
  });
  if (!ok) return false;
  m_root = root;
  m_strPath = created;
  m_bOpen = true;
  return true;
}

std::optional<uint32_t> CqRegKey::fnQueryType(std::u16string_view name) const {
  if (!m_bOpen) return std::nullopt;
  return fnRead<uint32_t>(m_root, m_strPath, [&](Key& key) -> std::optional<uint32_t> {
    if (Value* v = fnFindValue(key, name)) return v->m_nType;
    return std::nullopt;
  });
}

std::optional<std::u16string> CqRegKey::fnQueryString(std::u16string_view name) const {
  if (!m_bOpen) return std::nullopt;
  return fnRead<std::u16string>(m_root, m_strPath, [&](Key& key) -> std::optional<std::u16string> {
    Value* v = fnFindValue(key, name);
    // A value of another type counts as missing.
    if (!v || v->m_nType != REG_SZ) return std::nullopt;
    return v->m_strText;
  });
}

std::optional<uint32_t> CqRegKey::fnQueryDword(std::u16string_view name) const {
  if (!m_bOpen) return std::nullopt;
  return fnRead<uint32_t>(m_root, m_strPath, [&](Key& key) -> std::optional<uint32_t> {
    Value* v = fnFindValue(key, name);
    if (!v || v->m_nType != REG_DWORD) return std::nullopt;
    return v->m_nDword;
  });
}

std::optional<std::vector<uint8_t>> CqRegKey::fnQueryBinary(std::u16string_view name) const {
  if (!m_bOpen) return std::nullopt;
  return fnRead<std::vector<uint8_t>>(m_root, m_strPath, [&](Key& key) -> std::optional<std::vector<uint8_t>> {
    Value* v = fnFindValue(key, name);
    if (!v || v->m_nType != REG_BINARY) return std::nullopt;
    return v->m_bytes;
  });
}

bool CqRegKey::fnSetString(std::u16string_view name, std::u16string_view value) {
  Value v;
  v.m_strName = name;
  v.m_nType = REG_SZ;
  v.m_strText = value;
  // fnSetValue refuses the call when this key is not open.
  return fnSetValue(m_root, m_strPath, m_bOpen, std::move(v));
}

bool CqRegKey::fnSetDword(std::u16string_view name, uint32_t value) {
  Value v;
  v.m_strName = name;
  v.m_nType = REG_DWORD;
  v.m_nDword = value;
  return fnSetValue(m_root, m_strPath, m_bOpen, std::move(v));
}

bool CqRegKey::fnSetBinary(std::u16string_view name, const std::vector<uint8_t>& value) {
  Value v;
  v.m_strName = name;
  v.m_nType = REG_BINARY;
  v.m_bytes = value;
  return fnSetValue(m_root, m_strPath, m_bOpen, std::move(v));
}

bool CqRegKey::fnDeleteValue(std::u16string_view name) {
  if (!m_bOpen) return false;
  return fnWrite(m_root, m_strPath, [&](Store&, Key& key) {
    // Saves only when at least one value was removed.
    return std::erase_if(key.m_values, [&](const Value& v) { return fnEqualNoCase(v.m_strName, name); }) > 0;
  });
}

bool CqRegKey::fnDeleteSubKey(std::u16string_view subKey) {
  auto parts = fnSplitPath(subKey);
  if (!m_bOpen || !parts || parts->empty()) return false;
  // The target is taken relative to this key's path.
  const std::u16string target = fnJoinPath(m_strPath, fnJoin(*parts, parts->size()));
  const CqRegRoot root = m_root;
  // Fails when this key itself is no longer in the store.
  return fnWrite(m_root, m_strPath, [&](Store& store, Key&) {
    const std::u16string below = target + u'\\';
    return std::erase_if(store.m_keys, [&](const Key& k) {
             // Removes the key and everything below it; comparing with a trailing backslash keeps
             // "A\BC" when "A\B" is deleted.
             return k.m_root == root && (fnEqualNoCase(k.m_strPath, target) ||
                                         (k.m_strPath.size() > below.size() &&
                                          fnEqualNoCase(std::u16string_view(k.m_strPath).substr(0, below.size()), below)));
           }) > 0;
  });
}

std::vector<std::u16string> CqRegKey::fnEnumSubKeys() const {
  if (!m_bOpen) return {};
  CqRegistryFile file(false);
  if (!file.fnLocked()) return {};
  Store store = file.fnLoad();
  // Any key other than a root must still be in the store.
  if (!m_strPath.empty() && !store.fnFind(m_root, m_strPath)) return {};
  const std::u16string prefix = m_strPath.empty() ? u"" : m_strPath + u'\\';
  std::vector<std::u16string> names;
  for (const Key& k : store.m_keys) {
    if (k.m_root != m_root || k.m_strPath.size() <= prefix.size()) continue;
    std::u16string_view path = k.m_strPath;
    if (!fnEqualNoCase(path.substr(0, prefix.size()), prefix)) continue;
    std::u16string_view rest = path.substr(prefix.size());
    // Only direct children are listed, since each created prefix has an entry of its own.
    if (rest.find(u'\\') == std::u16string_view::npos) names.emplace_back(rest);
  }
  // Sorted without ASCII case, as spelled when created.
  std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char16_t x, char16_t y) { return fnAsciiLower(x) < fnAsciiLower(y); });
  });
  return names;
}

std::vector<std::u16string> CqRegKey::fnEnumValues() const {
  if (!m_bOpen) return {};
  return fnRead<std::vector<std::u16string>>(m_root, m_strPath, [](Key& key) {
           std::vector<std::u16string> names;
           for (const Value& v : key.m_values) names.push_back(v.m_strName);
           // Value names come back in stored order and spelling; a key that is gone gives an empty
           // list.
           return std::optional(names);
         })
      .value_or(std::vector<std::u16string>{});
}
