// The dialogs whose face is a movie with a web page laid over part of it:
// the dictionary (modeless; the main dialog keeps it for the next look-up)
// and the reading help (modal). The movie drags the window and closes it
// through its commands; the page is the service's.
#pragma once

#include <string>

#include "app/FlashCtrl.h"
#include "platform/EventSink.h"
#include "platform/WebCtrl.h"
#include "platform/Window.h"

// What the two share: the movie control (1019), the web control (1029),
// the page's address and the drag flag the movie sets.
class CqFlashWebDlg : public CqDialog, public CqEventSink {
 public:
  static constexpr int kIdWeb = 1029;

  ~CqFlashWebDlg() override;

  // The address to show; fnNavigate goes there.
  void fnSetAddress(std::u16string address) { m_strAddress = std::move(address); }
  const std::u16string& fnGetAddress() const { return m_strAddress; }
  // Goes to the stored address unless it is empty or shown already, then
  // places the web control over the movie (nothing without a web control).
  void fnNavigate();
  bool fnIsDragging() const { return m_bDrag; }
  CqWebCtrl& fnGetWeb() { return m_web; }
  CqFlashCtrl& fnGetMovie() { return m_flash; }

  bool OnInitDialog() override;
  void OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) override;
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 protected:
  CqFlashWebDlg(CqWnd* parent, std::u16string movie, int width, int height);

  // The window's size, the movie's face and the web control's place.
  virtual CqSize fnWindowSize() const = 0;
  virtual CqSize fnFaceSize() const = 0;
  virtual CqRect fnWebRect() const = 0;
  // The movie's "MN_EXIT".
  virtual void fnOnExit() = 0;
  // Whether a press on the face moves the window without the drag flag.
  virtual bool fnAlwaysDrags() const = 0;

  int m_nWidth, m_nHeight;  // given at construction

 private:
  CqWebCtrl m_web;
  CqFlashCtrl m_flash;
  std::u16string m_strMovie;
  std::u16string m_strAddress;
  bool m_bDrag = false;
};

// The dictionary: "Dict.tv" with the dictionary page of the size the
// dictionary service gave. "MN_EXIT" only hides it; the page shows no
// scroll bars; Enter does nothing.
class CqDictDlg : public CqFlashWebDlg {
 public:
  CqDictDlg(int width, int height, CqWnd* parent);

  void OnDocumentComplete(int nCtrlId, const std::u16string& url) override;
  void OnOK() override {}
  // Esc hides it too: it stays for the next look-up.
  void OnCancel() override;

 protected:
  CqSize fnWindowSize() const override { return {m_nWidth, m_nHeight + 57}; }
  CqSize fnFaceSize() const override { return {m_nWidth + 7, m_nHeight + 57}; }
  CqRect fnWebRect() const override { return {-2, 27, -2 + m_nWidth + 23, 27 + m_nHeight + 27}; }
  void fnOnExit() override;
  bool fnAlwaysDrags() const override { return true; }
};

// The reading and library help: "Help.tv", 480 x 500, with the help page.
class CqDlgHelp : public CqFlashWebDlg {
 public:
  static constexpr int kWidth = 480;
  static constexpr int kHeight = 500;

  CqDlgHelp(std::u16string address, CqWnd* parent);

 protected:
  CqSize fnWindowSize() const override { return {kWidth, kHeight}; }
  CqSize fnFaceSize() const override { return {kWidth, kHeight}; }
  CqRect fnWebRect() const override { return {-2, 32, -2 + 480, 32 + 468}; }
  void fnOnExit() override { EndDialog(IDCANCEL); }
  bool fnAlwaysDrags() const override { return false; }
};
