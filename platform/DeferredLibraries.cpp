// libcurl (with the TLS library it runs on) and espeak-ng are loaded when
// the layer first calls them, not when the program starts: with the libraries they bring (TLS, Kerberos, LDAP,
// the sound server's client and its codecs, some fifty in all) loading
// them costs a start more CPU time than the rest of the start-up together,
// and a session that never speaks or asks the service needs none of it.
//
// Each function the layer calls is defined here under its own name and
// forwards to the library's, looked up once on its first call. A library
// that cannot be loaded makes every call fail the way the library reports
// a failure (no handle, an error code), so the program goes on without
// HTTP or without speech. A function of either library that the layer
// begins to call needs its line here (the link fails without it).
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <openssl/ssl.h>

#include <cstdarg>
#include <type_traits>
#include <mutex>

namespace {

class CqDeferredLibrary {
 public:
  explicit CqDeferredLibrary(const char* soname) : m_pszName(soname) {}
  CqDeferredLibrary(const CqDeferredLibrary&) = delete;
  CqDeferredLibrary& operator=(const CqDeferredLibrary&) = delete;

  // The library's function, or null when the library or the function is
  // missing. The library is never unloaded: handles and callbacks it gave
  // out stay valid to the end of the process.
  void* fnSymbol(const char* name) {
    std::call_once(m_once, [this] { m_pHandle = dlopen(m_pszName, RTLD_NOW | RTLD_LOCAL); });
    return m_pHandle ? dlsym(m_pHandle, name) : nullptr;
  }

 private:
  const char* m_pszName;
  std::once_flag m_once;
  void* m_pHandle = nullptr;
};

// The major versions are the libraries' interfaces the headers describe.
CqDeferredLibrary& fnCurl() {
  static CqDeferredLibrary library("libcurl.so.4");
  return library;
}
CqDeferredLibrary& fnSsl() {
  static CqDeferredLibrary library("libssl.so.3");
  return library;
}
CqDeferredLibrary& fnEspeak() {
  static CqDeferredLibrary library("libespeak-ng.so.1");
  return library;
}

// The library's own function `name`, of its own type.
template <class Function>
Function* fnResolve(CqDeferredLibrary& library, const char* name) {
  return reinterpret_cast<Function*>(library.fnSymbol(name));
}

}  // namespace

// Forwards a call of `name` to the library, or gives `failed` without it.
#define TAMSO_FORWARD(library, result, name, params, args, failed)                      \
  extern "C" result name params {                                                     \
    static auto* const real = fnResolve<std::remove_pointer_t<decltype(&name)>>(library(), #name); \
    if (!real) return failed;                                                         \
    return real args;                                                                 \
  }
#define TAMSO_FORWARD_VOID(library, name, params, args)                                  \
  extern "C" void name params {                                                         \
    static auto* const real = fnResolve<std::remove_pointer_t<decltype(&name)>>(library(), #name); \
    if (real) real args;                                                                \
  }

// --- libcurl

TAMSO_FORWARD(fnCurl, CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
TAMSO_FORWARD(fnCurl, CURL*, curl_easy_init, (), (), nullptr)
TAMSO_FORWARD_VOID(fnCurl, curl_easy_cleanup, (CURL * curl), (curl))
TAMSO_FORWARD_VOID(fnCurl, curl_easy_reset, (CURL * curl), (curl))
TAMSO_FORWARD(fnCurl, CURLcode, curl_easy_pause, (CURL * curl, int bitmask), (curl, bitmask), CURLE_FAILED_INIT)
TAMSO_FORWARD(fnCurl, CURLM*, curl_multi_init, (), (), nullptr)
TAMSO_FORWARD(fnCurl, CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi), CURLM_BAD_HANDLE)
TAMSO_FORWARD(fnCurl, CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy), CURLM_BAD_HANDLE)
TAMSO_FORWARD(fnCurl, CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy), (multi, easy),
              CURLM_BAD_HANDLE)
TAMSO_FORWARD(fnCurl, CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running),
              CURLM_BAD_HANDLE)
TAMSO_FORWARD(fnCurl, CURLMcode, curl_multi_poll,
              (CURLM * multi, struct curl_waitfd* extra, unsigned extraCount, int timeout, int* count),
              (multi, extra, extraCount, timeout, count), CURLM_BAD_HANDLE)
TAMSO_FORWARD(fnCurl, CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi), CURLM_BAD_HANDLE)
TAMSO_FORWARD(fnCurl, CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left), nullptr)
TAMSO_FORWARD(fnCurl, struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* text),
              (list, text), nullptr)
TAMSO_FORWARD_VOID(fnCurl, curl_slist_free_all, (struct curl_slist * list), (list))
TAMSO_FORWARD(fnCurl, CURLU*, curl_url, (), (), nullptr)
TAMSO_FORWARD_VOID(fnCurl, curl_url_cleanup, (CURLU * url), (url))
TAMSO_FORWARD(fnCurl, CURLUcode, curl_url_set, (CURLU * url, CURLUPart part, const char* text, unsigned flags),
              (url, part, text, flags), CURLUE_BAD_HANDLE)
TAMSO_FORWARD(fnCurl, CURLUcode, curl_url_get, (CURLU * url, CURLUPart part, char** text, unsigned flags),
              (url, part, text, flags), CURLUE_BAD_HANDLE)
TAMSO_FORWARD_VOID(fnCurl, curl_free, (void* p), (p))

// The options' and the information's one argument is a long, a pointer or
// a curl_off_t: on the platforms built for, each travels as one 64-bit
// integer argument, so it is taken and passed on as one.
static_assert(sizeof(long) == 8 && sizeof(void*) == 8 && sizeof(curl_off_t) == 8);
// The option and information enumerations, the last named parameters, are
// of int's size and pass as an int, which is all va_start needs of them.
static_assert(sizeof(CURLoption) == sizeof(int) && sizeof(CURLINFO) == sizeof(int));
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

#define TAMSO_FORWARD_ONE_ARGUMENT(name, What)                                    \
  extern "C" CURLcode name(CURL* curl, What what, ...) {                          \
    static auto* const real = fnResolve<CURLcode(CURL*, What, ...)>(fnCurl(), #name); \
    if (!real) return CURLE_FAILED_INIT;                                          \
    va_list args;                                                                 \
    va_start(args, what);                                                         \
    void* value = va_arg(args, void*);                                            \
    va_end(args);                                                                 \
    return real(curl, what, value);                                               \
  }

TAMSO_FORWARD_ONE_ARGUMENT(curl_easy_setopt, CURLoption)
TAMSO_FORWARD_ONE_ARGUMENT(curl_easy_getinfo, CURLINFO)

// --- the TLS library, called from libcurl's callbacks once libcurl has
// loaded it

TAMSO_FORWARD(fnSsl, SSL_CTX*, SSL_get_SSL_CTX, (const SSL* ssl), (ssl), nullptr)
TAMSO_FORWARD(fnSsl, void*, SSL_CTX_get_ex_data, (const SSL_CTX* ctx, int index), (ctx, index), nullptr)
TAMSO_FORWARD(fnSsl, int, SSL_CTX_set_ex_data, (SSL_CTX * ctx, int index, void* data), (ctx, index, data), 0)
TAMSO_FORWARD(fnSsl, X509_STORE*, SSL_CTX_get_cert_store, (const SSL_CTX* ctx), (ctx), nullptr)
TAMSO_FORWARD_VOID(fnSsl, SSL_CTX_set_client_cert_cb,
                   (SSL_CTX * ctx, int (*callback)(SSL* ssl, X509** certificate, EVP_PKEY** key)), (ctx, callback))

// --- espeak-ng

TAMSO_FORWARD_VOID(fnEspeak, espeak_ng_InitializePath, (const char* path), (path))
TAMSO_FORWARD(fnEspeak, espeak_ng_STATUS, espeak_ng_Initialize, (espeak_ng_ERROR_CONTEXT * context), (context),
              ENS_NOT_SUPPORTED)
TAMSO_FORWARD_VOID(fnEspeak, espeak_ng_ClearErrorContext, (espeak_ng_ERROR_CONTEXT * context), (context))
TAMSO_FORWARD(fnEspeak, espeak_ng_STATUS, espeak_ng_InitializeOutput,
              (espeak_ng_OUTPUT_MODE mode, int bufferLength, const char* device), (mode, bufferLength, device),
              ENS_NOT_SUPPORTED)
TAMSO_FORWARD(fnEspeak, int, espeak_ng_GetSampleRate, (), (), 0)
TAMSO_FORWARD(fnEspeak, espeak_ng_STATUS, espeak_ng_SetVoiceByName, (const char* name), (name), ENS_NOT_SUPPORTED)
TAMSO_FORWARD_VOID(fnEspeak, espeak_SetSynthCallback, (t_espeak_callback * callback), (callback))
TAMSO_FORWARD(fnEspeak, espeak_ng_STATUS, espeak_ng_Synthesize,
              (const void* text, size_t size, unsigned int position, espeak_POSITION_TYPE positionType,
               unsigned int endPosition, unsigned int flags, unsigned int* identifier, void* userData),
              (text, size, position, positionType, endPosition, flags, identifier, userData), ENS_NOT_SUPPORTED)
