// A window that hosts controls receives their events here, by control id,
// on the interface thread. Controls find it by dynamic_cast of their parent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CqEventSink {
 public:
  virtual ~CqEventSink() = default;
  // Movie control.
  virtual void OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) {
    (void)nCtrlId, (void)command, (void)args;
  }
  virtual void OnFlashCall(int nCtrlId, const std::u16string& request) { (void)nCtrlId, (void)request; }
  // Web control.
  virtual void OnBeforeNavigate2(int nCtrlId, const std::u16string& url, const std::u16string& headers,
                                 const std::vector<uint8_t>& postData, bool& cancel) {
    (void)nCtrlId, (void)url, (void)headers, (void)postData, (void)cancel;
  }
  virtual void OnNavigateError(int nCtrlId, const std::u16string& url, int statusCode, bool& cancel) {
    (void)nCtrlId, (void)url, (void)statusCode, (void)cancel;
  }
  virtual void OnNavigateComplete2(int nCtrlId, const std::u16string& url) { (void)nCtrlId, (void)url; }
  virtual void OnDocumentComplete(int nCtrlId, const std::u16string& url) { (void)nCtrlId, (void)url; }
  virtual void OnTitleChange(int nCtrlId, const std::u16string& title) { (void)nCtrlId, (void)title; }
};
