/*
 * Emulates a small part of the Windows CryptoAPI on OpenSSL: provider handles, MD5 hashes that
 * gather bytes, and RC4 keys derived from a hash's digest that encrypt and decrypt in place. Every
 * object lives in one process-wide table, keyed by its own address, which is also the handle
 * handed out. Each API function holds that table's lock for its whole body. The calls go in order:
 * CryptAcquireContext, CryptCreateHash, CryptHashData, CryptDeriveKey, then CryptEncrypt or
 * CryptDecrypt, each paired with its destroy or release call. A named key container is only a
 * marker file, and its presence is all that gets tested.
 */
#include "platform/CryptoApi.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Crypto.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

// Holds no state: it exists only to give each provider handle a distinct address.
struct CqProvider {};

struct CqHash {
  // The provider that created the hash; CryptDeriveKey refuses to derive from this hash under any
  // other provider.
  HCRYPTPROV m_prov = 0;
  std::vector<uint8_t> m_data;  // MD5 is taken over all of it when asked
  bool m_bFinished = false;     // a hash that gave a key takes no more data
};

// RC4 in OpenSSL 3 lives in the legacy provider: a library context of our
// own loads it (with the default provider) so that the process's own
// context stays as it was. Without the legacy provider the stream runs on
// the small implementation below.
class CqRc4Provider {
 public:
  // A function-local static, so the library context and providers are set up once, on the first
  // RC4 use, and freed at process exit.
  static CqRc4Provider& fnGet() {
    static CqRc4Provider provider;
    return provider;
  }
  // Null when the context, either provider or the fetch failed; CqRc4Stream then runs on its own
  // implementation.
  const EVP_CIPHER* fnCipher() const { return m_pCipher; }

 private:
  CqRc4Provider() {
    m_pContext = OSSL_LIB_CTX_new();
    if (!m_pContext) return;
    m_pLegacy = OSSL_PROVIDER_load(m_pContext, "legacy");
    m_pDefault = OSSL_PROVIDER_load(m_pContext, "default");
    // The cipher is fetched only when both providers loaded, so a half-loaded context never yields
    // a cipher.
    if (m_pLegacy && m_pDefault) m_pCipher = EVP_CIPHER_fetch(m_pContext, "RC4", nullptr);
  }
  // EVP_CIPHER_free and OSSL_LIB_CTX_free accept null, so only the provider unloads need guards.
  ~CqRc4Provider() {
    EVP_CIPHER_free(m_pCipher);
    if (m_pLegacy) OSSL_PROVIDER_unload(m_pLegacy);
    if (m_pDefault) OSSL_PROVIDER_unload(m_pDefault);
    OSSL_LIB_CTX_free(m_pContext);
  }
  OSSL_LIB_CTX* m_pContext = nullptr;
  OSSL_PROVIDER* m_pLegacy = nullptr;
  OSSL_PROVIDER* m_pDefault = nullptr;
  EVP_CIPHER* m_pCipher = nullptr;
};

struct CqCipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// One RC4 stream: through EVP when the legacy provider is there, else the
// key schedule and generator of the cipher itself.
class CqRc4Stream {
 public:
  // Takes the key by value and sets the stream up at once, so the object can be used right after
  // construction.
  explicit CqRc4Stream(std::vector<uint8_t> key) : m_key(std::move(key)) { fnReset(); }

  // Rewinds the keystream to its start. It makes a fresh EVP context when the cipher is available;
  // otherwise it runs the key schedule again on m_state. If any of the three EVP steps fails, the
  // context is dropped and the code falls through to the built-in schedule.
  void fnReset() {
    m_ctx.reset();
    if (const EVP_CIPHER* cipher = CqRc4Provider::fnGet().fnCipher()) {
      m_ctx.reset(EVP_CIPHER_CTX_new());
      // RC4 takes keys of any length. The first init only picks the cipher, the key length is then
      // set, and the second init gives the key bytes themselves.
      if (m_ctx && EVP_CipherInit_ex(m_ctx.get(), cipher, nullptr, nullptr, nullptr, 1) == 1 &&
          EVP_CIPHER_CTX_set_key_length(m_ctx.get(), static_cast<int>(m_key.size())) == 1 &&
          EVP_CipherInit_ex(m_ctx.get(), nullptr, nullptr, m_key.data(), nullptr, 1) == 1) {
        return;
      }
      m_ctx.reset();
    }
    // Key schedule: the identity permutation, then 256 swaps driven by the key bytes repeated. j
    // wraps at 256 through its uint8_t type. m_key must not be empty here; CryptDeriveKey always
    // gives at least 5 bytes.
    for (int i = 0; i < 256; ++i) m_state[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
      j = static_cast<uint8_t>(j + m_state[i] + m_key[i % m_key.size()]);
      std::swap(m_state[i], m_state[j]);
    }
    m_i = m_j = 0;
  }

  // XORs the next length keystream bytes into data in place, so one call serves for both
  // encryption and decryption. The keystream carries on across calls until fnReset.
  bool fnApply(uint8_t* data, size_t length) {
    if (length == 0) return true;
    if (m_ctx) {
      int out = 0;
      // EVP_CipherUpdate takes an int length. A stream cipher must give back as many bytes as it
      // got; a shorter count is reported as failure.
      return EVP_CipherUpdate(m_ctx.get(), data, &out, data, static_cast<int>(length)) == 1 &&
             static_cast<size_t>(out) == length;
    }
    // Generator: each byte advances i, adds the state at i to j, swaps the two entries and XORs
    // the entry at their sum into the data.
    for (size_t n = 0; n < length; ++n) {
      m_i = static_cast<uint8_t>(m_i + 1);
      m_j = static_cast<uint8_t>(m_j + m_state[m_i]);
      std::swap(m_state[m_i], m_state[m_j]);
      data[n] ^= m_state[static_cast<uint8_t>(m_state[m_i] + m_state[m_j])];
    }
    return true;
  }

 private:
  std::vector<uint8_t> m_key;
  // Null while the built-in implementation is in use; each fnReset makes that choice again.
  std::unique_ptr<EVP_CIPHER_CTX, CqCipherCtxDeleter> m_ctx;
  std::array<uint8_t, 256> m_state{};
  uint8_t m_i = 0, m_j = 0;
};

struct CqKey {
  HCRYPTPROV m_prov = 0;
  std::unique_ptr<CqRc4Stream> m_stream;
};

// The live handles of the process.
class CqHandles {
 public:
  // One table for the process. All three maps share m_lock, and each API function holds it while
  // it looks up and uses an object.
  static CqHandles& fnGet() {
    static CqHandles handles;
    return handles;
  }
  std::mutex m_lock;
  std::unordered_map<uintptr_t, std::unique_ptr<CqProvider>> m_providers;
  std::unordered_map<uintptr_t, std::unique_ptr<CqHash>> m_hashes;
  std::unordered_map<uintptr_t, std::unique_ptr<CqKey>> m_keys;
};

// The handle is the object's address, so it is unique among the map's live objects and never 0.
// From here on the map owns the object.
template <typename T>
uintptr_t fnAdd(std::unordered_map<uintptr_t, std::unique_ptr<T>>& map, std::unique_ptr<T> object) {
  const auto handle = reinterpret_cast<uintptr_t>(object.get());
  map.emplace(handle, std::move(object));
  return handle;
}

// Null for an unknown handle, 0 included, which every caller turns into a failed call.
template <typename T>
T* fnFind(std::unordered_map<uintptr_t, std::unique_ptr<T>>& map, uintptr_t handle) {
  const auto it = map.find(handle);
  return it == map.end() ? nullptr : it->second.get();
}

// The file of a key container; empty when the name cannot be one.
std::filesystem::path fnContainerPath(const char16_t* container) {
  // A null container name means the container "default".
  std::u16string name = container ? std::u16string(container) : std::u16string(u"default");
  // Empty, "." and ".." are refused because none of them names a file inside the crypto folder.
  if (name.empty() || name == u"." || name == u"..") return {};
  for (const char16_t c : name) {
    // Control characters and both slashes are refused, so the name stays a single path component.
    if (c < u' ' || c == u'/' || c == u'\\') return {};
  }
  return fnGetStateFolder() / "crypto" / fnUtf16ToUtf8(name);
}

// Serves both CryptEncrypt and CryptDecrypt, since RC4 is its own inverse. A null length, or null
// data with a nonzero length, fails before any lookup. With final set, the stream is rewound after
// this block whether or not the apply succeeded, so the next message starts at the beginning of
// the keystream.
bool fnRc4(HCRYPTKEY key, bool final, uint8_t* data, uint32_t* length) {
  if (!length || (*length > 0 && !data)) return false;
  auto& handles = CqHandles::fnGet();
  std::lock_guard lock(handles.m_lock);
  CqKey* k = fnFind(handles.m_keys, key);
  if (!k) return false;
  // m_stream is never null, because CryptDeriveKey sets it before the key enters the table.
  const bool ok = k->m_stream->fnApply(data, *length);
  if (final) k->m_stream->fnReset();
  return ok;
}

}  // namespace

// Accepts only PROV_RSA_FULL with an empty provider name or MS_DEF_PROV, and *prov stays 0 on
// every failure. With CRYPT_VERIFYCONTEXT no container is touched. Otherwise CRYPT_NEWKEYSET
// creates the marker file and fails if it is already there; without that flag the file must
// already exist.
bool CryptAcquireContext(HCRYPTPROV* prov, const char16_t* container, std::u16string_view provider,
                         uint32_t provType, uint32_t flags) {
  if (!prov) return false;
  *prov = 0;
  if (provType != PROV_RSA_FULL || (!provider.empty() && provider != MS_DEF_PROV)) return false;
  if (!(flags & CRYPT_VERIFYCONTEXT)) {
    const std::filesystem::path path = fnContainerPath(container);
    if (path.empty()) return false;
    std::error_code ec;
    // With the error_code overload, an error counts as the file not existing.
    const bool exists = std::filesystem::is_regular_file(path, ec);
    if (flags & CRYPT_NEWKEYSET) {
      if (exists) return false;
      // A folder that already exists leaves ec clear, so only a real failure stops the call.
      std::filesystem::create_directories(path.parent_path(), ec);
      if (ec) return false;
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      // The file only marks the container; its text is never read back.
      if (!file || !(file << "key container\n") || !file.flush()) return false;
    } else if (!exists) {
      return false;
    }
  }
  auto& handles = CqHandles::fnGet();
  std::lock_guard lock(handles.m_lock);
  *prov = fnAdd(handles.m_providers, std::make_unique<CqProvider>());
  return true;
}

// Flags must be 0, and a second release of the same handle fails. Hashes and keys made under this
// provider are not destroyed by the release.
bool CryptReleaseContext(HCRYPTPROV prov, uint32_t flags) {
  if (flags != 0) return false;
  auto& handles = CqHandles::fnGet();
  std::lock_guard lock(handles.m_lock);
  return handles.m_providers.erase(prov) == 1;
}

bool CryptCreateHash(HCRYPTPROV prov, uint32_t algId, HCRYPTKEY key, uint32_t flags, HCRYPTHASH* hash) {
  if (!hash) return false;
  *hash = 0;
  // Only an unkeyed MD5 with no flags is accepted, and the provider must be live.
  if (algId != CALG_MD5 || key != 0 || flags != 0) return false;
  auto& handles = CqHandles::fnGet();
  std::lock_guard lock(handles.m_lock);
  if (!fnFind(handles.m_providers, prov)) return false;
  auto object = std::make_unique<CqHash>();
  object->m_prov = prov;
  *hash = fnAdd(handles.m_hashes, std::move(object));
  return true;
}

// Only appends bytes; the digest is taken at derive time over everything gathered. A zero length
// with null data succeeds and adds nothing. Once a key has been derived, the hash is sealed and
// further data fails.
bool CryptHashData(HCRYPTHASH hash, const uint8_t* data, uint32_t length, uint32_t flags) {
  if (flags != 0 || (length > 0 && !data)) return false;
  auto& handles = CqHandles::fnGet();
  std::lock_guard lock(handles.m_lock);
  CqHash* h = fnFind(handles.m_hashes, hash);
  if (!h || h->m_bFinished) return false;
  h->m_data.insert(h->m_data.end(), data, data + length);
  return true;
}

bool CryptDestroyHash(HCRYPTHASH hash) {
  auto& handles = CqHandles::fnGet();
  std::lock_guard lock(handles.m_lock);
  return handles.m_hashes.erase(hash) == 1;
}

bool CryptDeriveKey(HCRYPTPROV prov, uint32_t algId, HCRYPTHASH baseData, uint32_t flags, HCRYPTKEY* key) {
  if (!key) return false;
  *key = 0;
  // The low 16 bits of flags may hold only CRYPT_EXPORTABLE and CRYPT_NO_SALT. The high 16 bits
  // give the key length in bits.
  if (algId != CALG_RC4 || (flags & 0xFFFF & ~(CRYPT_EXPORTABLE | CRYPT_NO_SALT)) != 0) return false;
  uint32_t bits = flags >> 16;
  if (bits == 0) bits = 40;
  // 0 bits means 40, and only 40, 48 or 56 pass. For example, flags 0x00380000 give 56 bits, which
  // is 7 digest bytes.
  if (bits < 40 || bits > 56 || bits % 8 != 0) return false;
  auto& handles = CqHandles::fnGet();
  std::lock_guard lock(handles.m_lock);
  CqHash* h = fnFind(handles.m_hashes, baseData);
  if (!fnFind(handles.m_providers, prov) || !h || h->m_prov != prov) return false;
  // The hash is sealed before the digest is taken, so a later CryptHashData on it fails.
  h->m_bFinished = true;
  const auto digest = fnMd5(h->m_data);
  // The first bits/8 digest bytes become the key: 5 bytes for 40 bits.
  std::vector<uint8_t> material(digest.begin(), digest.begin() + bits / 8);
  // Without CRYPT_NO_SALT the key is padded with zero bytes to 16, so a 40-bit key becomes 5
  // digest bytes followed by 11 zeros. With the flag, the RC4 key is just the 5 bytes.
  if (!(flags & CRYPT_NO_SALT)) material.resize(16, 0);
  auto object = std::make_unique<CqKey>();
  object->m_prov = prov;
  object->m_stream = std::make_unique<CqRc4Stream>(std::move(material));
  *key = fnAdd(handles.m_keys, std::move(object));
  return true;
}

bool CryptDestroyKey(HCRYPTKEY key) {
  auto& handles = CqHandles::fnGet();
  std::lock_guard lock(handles.m_lock);
  return handles.m_keys.erase(key) == 1;
}

// hash and flags must both be 0, and *length, the data length, must fit within bufferLength. RC4
// never changes the length, so *length is left as it was.
bool CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, uint32_t flags, uint8_t* data, uint32_t* length,
                  uint32_t bufferLength) {
  if (hash != 0 || flags != 0 || !length || *length > bufferLength) return false;
  return fnRc4(key, final, data, length);
}

// No buffer size is taken, because decrypted output is never longer than the input.
bool CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, uint32_t flags, uint8_t* data, uint32_t* length) {
  if (hash != 0 || flags != 0) return false;
  return fnRc4(key, final, data, length);
}
