// The notice shown before the data of an older installation moves: a small
// dialog whose face is the movie the caller names ("MoveData.tv"). The
// movie's "MN_EXIT" ends it with IDOK.
#pragma once

#include <string>

#include "app/FlashCtrl.h"
#include "platform/EventSink.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"

class CqUpdateMessageBox : public CqDialog, public CqEventSink {
 public:
  static constexpr int kWidth = 463;
  static constexpr int kHeight = 238;

  explicit CqUpdateMessageBox(CqWnd* parent);
  ~CqUpdateMessageBox() override;

  // The movie's full path, set before DoModal.
  std::u16string m_strMoviePath;

  bool OnInitDialog() override;
  void OnFSCommand(int nCtrlId, const std::u16string& command, const std::u16string& args) override;
  // A notice with one button: its movie's "MN_EXIT" is OK.
  std::optional<uint32_t> fnGetBoxType() const override { return MB_OK; }

 private:
  CqFlashCtrl m_flash;
};
