/*
 * Keeps per-user records in the current-user registry hive. User id, session token and mute token
 * records are enciphered with the record's name (a book or merchant id) stored inside them, and
 * they are read back only when the deciphered name matches. fnReadOTPInfo chains the reads:
 * sign-in must be silent, the book's stored user id must agree with m_strUserId, and only then
 * does the token become m_strSessionToken. The other members write the program path, version and
 * file association as plain values, read plain merchant and BHO path values, and test whether the
 * cipher key can be acquired.
 */
#include "app/TamsoViewerDlg.h"
#include "net/RegistryCipher.h"
#include "net/ServiceRequest.h"
#include "platform/Registry.h"

namespace {

constexpr std::u16string_view kIdInfoKey = u"Software\\Vellora\\TamsoViewer\\IDInfo";
constexpr std::u16string_view kOtpInfoKey = u"Software\\Vellora\\TamsoViewer\\OTPInfo";
constexpr std::u16string_view kMuteOtpInfoKey = u"Software\\Vellora\\TamsoViewer\\MuteOTPInfo";
constexpr std::u16string_view kMerchantKey = u"Software\\TamsoViewer\\Merchant";
constexpr std::u16string_view kPathKey = u"Software\\Vellora\\TamsoViewer\\Path";
constexpr std::u16string_view kBhoKey = u"Software\\Vellora\\TamsoViewer\\BHOFilePath";
constexpr std::u16string_view kTmbKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.tmb";

// Enciphers the record (name, text) and stores it under the name; an empty
// text when it cannot be enciphered. A key that cannot be created changes
// nothing.
void fnWriteRecord(std::u16string_view keyPath, const std::u16string& name, const std::u16string& text) {
  // Every cipher use in this file is bracketed by fnClear before it and fnRelease after it, on
  // both the success and the failure path.
  CqRegistryCipher cipher;
  cipher.fnClear();
  std::u16string hex;
  // When enciphering fails, the name is still written, with an empty value. This overwrites any
  // older record under that name rather than keeping it.
  if (!cipher.fnEncryptRecord(hex, name, text)) hex.clear();
  CqRegKey key;
  if (key.fnCreate(HKEY_CURRENT_USER, keyPath)) {
    key.fnSetString(name, hex);
    key.fnClose();
  }
  cipher.fnRelease();
}

// The record's second text when the record stored under the name deciphers,
// names the same id and has a text; empty otherwise.
std::u16string fnReadRecord(std::u16string_view keyPath, const std::u16string& name) {
  CqRegKey key;
  if (!key.fnOpen(HKEY_CURRENT_USER, keyPath)) return {};
  const std::u16string hex = key.fnQueryString(name).value_or(std::u16string());
  key.fnClose();
  if (hex.empty()) return {};
  CqRegistryCipher cipher;
  cipher.fnClear();
  std::u16string first, second;
  // The name's length tells the cipher where the first field ends. The check below rejects a
  // record that deciphers but names a different id.
  const bool ok = cipher.fnDecryptRecord(hex, name.size(), first, second);
  cipher.fnRelease();
  if (!ok || first != name) return {};
  return second;
}

}  // namespace

// The book id is the value name, so each book holds one user id record, and a later write for the
// same book replaces it.
void CqTamsoViewerDlg::fnWriteIDInfo(const std::u16string& userId, const std::u16string& bookId) {
  fnWriteRecord(kIdInfoKey, bookId, userId);
}

void CqTamsoViewerDlg::fnWriteOTPInfo(const std::u16string& sessionToken, const std::u16string& bookId) {
  fnWriteRecord(kOtpInfoKey, bookId, sessionToken);
}

// Mute tokens are keyed by merchant id rather than by book id.
void CqTamsoViewerDlg::fnWriteMuteOTPInfo(const std::u16string& muteToken, const std::u16string& merchantId) {
  fnWriteRecord(kMuteOtpInfoKey, merchantId, muteToken);
}

std::u16string CqTamsoViewerDlg::fnReadIDInfo(const std::u16string& bookId) {
  std::u16string userId = fnReadRecord(kIdInfoKey, bookId);
  if (!userId.empty()) m_strUserId = userId;
  return userId;
}

bool CqTamsoViewerDlg::fnReadOTPInfo(const std::u16string& bookId) {
  if (!fnAppSilentSignIn()) return false;
  // fnReadIDInfo stores any non-empty id it finds into m_strUserId before this comparison, so a
  // found record always passes. With no record, the check passes only while m_strUserId is empty.
  if (fnReadIDInfo(bookId) != m_strUserId) return false;
  std::u16string token = fnReadRecord(kOtpInfoKey, bookId);
  if (token.empty()) return false;
  m_strSessionToken = std::move(token);
  return true;
}

bool CqTamsoViewerDlg::fnReadMuteOTPInfo(const std::u16string& merchantId, std::u16string& muteToken) {
  std::u16string token = fnReadRecord(kMuteOtpInfoKey, merchantId);
  if (token.empty()) return false;
  muteToken = std::move(token);
  return true;
}

// Merchant values are read as plain text, not through the cipher. A missing key or value gives an
// empty string.
std::u16string CqTamsoViewerDlg::fnReadMerchant(const std::u16string& merchantId) {
  CqRegKey key;
  if (!key.fnOpen(HKEY_CURRENT_USER, kMerchantKey)) return {};
  return key.fnQueryString(merchantId).value_or(std::u16string());
}

void CqTamsoViewerDlg::fnWritePathKey() {
  CqRegKey key;
  const bool opened = key.fnOpen(HKEY_CURRENT_USER, kPathKey);
  // An existing key is reused. Only when opening fails is it created, and if both fail nothing is
  // written.
  if (!opened && !key.fnCreate(HKEY_CURRENT_USER, kPathKey)) return;
  const std::u16string program = (fnAppProgramFolder() / "Tamso.exe").u16string();
  if (!key.fnSetString(u"Path", program) || !key.fnSetString(u"Version", fnViewerVersionText())) return;
  key.fnClose();
  // A key made just now registers nothing: the association is written from
  // the second start on.
  if (opened) fnRegisterFileType();
}

void CqTamsoViewerDlg::fnRegisterFileType() {
  CqRegKey key;
  // The same open-or-create rule as the path key; whether setting the value succeeds is not
  // checked.
  if (!key.fnOpen(HKEY_CURRENT_USER, kTmbKey) && !key.fnCreate(HKEY_CURRENT_USER, kTmbKey)) return;
  key.fnSetString(u"Progid", u"TamsoViewer.Document");
  key.fnClose();
}

std::u16string CqTamsoViewerDlg::fnReadBHOFilePath() {
  CqRegKey key;
  if (!key.fnOpen(HKEY_CURRENT_USER, kBhoKey)) return {};
  return key.fnQueryString(u"Path").value_or(std::u16string());
}

// Returns whether the cipher key can be acquired, and shows language string 378 to the user when
// it cannot.
bool CqTamsoViewerDlg::fnCheckRegistryCipher() {
  CqRegistryCipher cipher;
  cipher.fnClear();
  const bool ok = cipher.fnAcquireKey();
  if (!ok) fnShowMessage(fnAppLoadLangString(378));
  cipher.fnRelease();
  return ok;
}
