// The main dialog of the viewer.
//
// Its members live in files by area: TamsoViewerDlgService.cpp (service
// requests and their coding), ...SignIn.cpp (sign-in and session),
// ...Records.cpp (registry records), ...UsageLog.cpp (usage log),
// ...Update.cpp (update check and the installer download), and the seams in
// ...Seams.cpp until their areas exist.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/BookshelfMngr.h"
#include "net/DownloadThread.h"
#include "platform/EventSink.h"
#include "platform/Window.h"

class CqTamsoViewerDlg : public CqDialog, public CqEventSink {
 public:
  explicit CqTamsoViewerDlg(CqWnd* parent = nullptr);
  ~CqTamsoViewerDlg() override;

  // ======================================================================
  // Service section: requests, sign-in, registry records, usage log and
  // the update check. Everything here runs on the interface thread and
  // blocks it for the duration of each request.
  // ======================================================================

  // --- Requests (TamsoViewerDlgService.cpp) ---
  // Which entry-point bases a lookup tries.
  enum class EqServiceBases { bookAndBuiltIn, builtInOnly };
  // The coded, Base64 form of a parameter (AES-256-CBC, zero padded).
  std::u16string fnEncryptParam(const std::u16string& text) const;
  // Letters and digits stay, white space becomes "+", every other byte "%XX".
  std::u16string fnUrlEncode(const std::u16string& text) const;
  // The value of a coded answer: the deciphered text before its last "##".
  std::u16string fnDecryptAnswer(const std::u16string& coded) const;
  // A coded pair "first##second$$": fills both and returns the first.
  std::u16string fnDecryptAnswerPair(const std::u16string& coded, std::u16string& first,
                                     std::u16string& second) const;
  // Shows the message an error answer's code selects, or the answer itself.
  void fnShowServiceError(const std::u16string& answer);
  // The local time as year_month_day_hour_minute_second.
  std::u16string fnGetTimeStamp() const;
  // The entry-point lookup: asks "AccessPointAsk2.aspx?service=<name>" at
  // the bases in turn until one answers; the answer decoded (`decode`) or
  // as it came. Empty when no base answered.
  std::u16string fnLookupService(std::u16string_view service, EqServiceBases bases, bool withVersion,
                                 bool decode);

  // --- Sign-in and session (TamsoViewerDlgSignIn.cpp) ---
  // True when the user is signed in for the book; `skin` picks the sign-in
  // window's skin.
  bool fnSignIn(const std::u16string& bookId, int skin);
  // The quiet sign-in with the merchant's stored token; `merchantId` gets
  // the book's merchant whenever it was asked for.
  bool fnMuteLogin(const std::u16string& bookId, std::u16string& merchantId);
  // Fetches and stores the user id of the session.
  bool fnGetUser(const std::u16string& sessionToken, const std::u16string& bookId);
  // The book's merchant id, empty when none was received.
  std::u16string fnGetMerchant(const std::u16string& bookId);

  // --- Registry records (TamsoViewerDlgRecords.cpp) ---
  void fnWriteIDInfo(const std::u16string& userId, const std::u16string& bookId);
  void fnWriteOTPInfo(const std::u16string& sessionToken, const std::u16string& bookId);
  void fnWriteMuteOTPInfo(const std::u16string& muteToken, const std::u16string& merchantId);
  // The stored user id of the book (also taken as the current one), or "".
  std::u16string fnReadIDInfo(const std::u16string& bookId);
  // True when the stored session of the book was taken.
  bool fnReadOTPInfo(const std::u16string& bookId);
  bool fnReadMuteOTPInfo(const std::u16string& merchantId, std::u16string& muteToken);
  // The merchant's sign-in information as stored outside the program.
  std::u16string fnReadMerchant(const std::u16string& merchantId);
  void fnWritePathKey();
  void fnRegisterFileType();
  std::u16string fnReadBHOFilePath();
  // The start-up check of the record cipher: shows text 378 when the key
  // cannot be set up. True when it can.
  bool fnCheckRegistryCipher();

  // --- Usage log (TamsoViewerDlgUsageLog.cpp) ---
  void fnGetLogServiceUrl();
  void fnAddUsageLog(const std::u16string& eventCode, const std::u16string& detail);
  void fnUploadLog();

  // --- Update check (TamsoViewerDlgUpdate.cpp) ---
  void fnQueryViewerVersion();
  // Starts the installer download into the program folder and timer 3011.
  void fnStartDownload(const std::u16string& url);
  // One tick of timer 3011: offers each finished installer download.
  void fnWatchUpdateDownloads();

  // --- Data of the service section ---
  std::u16string m_strUserId;        // the signed-in user ("mid"), empty before
  std::u16string m_strSessionToken;  // the session ("otp"); "start" before sign-in
  uint8_t m_bSignInShown = 0;        // 1 while the sign-in window is up
  std::u16string m_strLogUrl;        // the log address, empty when unknown
  uint8_t m_bUsageLog = 1;           // an opened book's settings may turn it off
  // Used by the service members, owned by the rest of the dialog.
  std::u16string m_strBookId;        // the open book, empty when none
  std::u16string m_strPackageUrl1;   // the open book's two service bases
  std::u16string m_strPackageUrl2;
  std::vector<std::unique_ptr<CqDownloadThread>> m_arrUpdateDownloads;

  // --- Seams: members of other areas that the service members call. Their
  // stand-ins live in TamsoViewerDlgSeams.cpp until those areas exist. ---
  // Shows the text modally in the viewer's message box.
  void fnShowMessage(const std::u16string& text);
  // Deletes the progress window when one is shown.
  void fnCloseProgress();
  // theApp.fnLoadLangString(id).
  std::u16string fnAppLoadLangString(int id) const;
  // theApp.m_nUiLanguage: 0 English, 1 Traditional, 2 Simplified Chinese.
  int fnAppUiLanguage() const;
  // theApp.m_bSilentSignIn.
  int& fnAppSilentSignIn();
  // theApp.m_BookshelfMngr.
  CqBookshelfMngr& fnAppCatalogue();
  // theApp.fnGetPath(0): the program folder.
  std::filesystem::path fnAppProgramFolder() const;
  // Stand-in state of the seams above (goes with them).
  CqBookshelfMngr m_seamCatalogue;
  int m_nSeamUiLanguage = 0;
  int m_nSeamSilentSignIn = 1;
  // ======================== end of service section ========================
};
