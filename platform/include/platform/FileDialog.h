// The file dialog (open and save), answered by whoever drives the program.
//
// DoModal runs a modal loop until the dialog is answered: by the file
// dialog responder (a test, the driver's "filedialog" line) with one or
// more paths or a cancel; without a responder it cancels at once, as a user
// who closes it would. A chosen name without an extension gets the default
// one; with OFN_FILEMUSTEXIST a missing file and with OFN_OVERWRITEPROMPT
// an existing one ask the usual question in a message box and leave the
// dialog open when the answer is no. Names have no length limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Window.h"

inline constexpr uint32_t OFN_READONLY = 0x00000001;
inline constexpr uint32_t OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr uint32_t OFN_HIDEREADONLY = 0x00000004;
inline constexpr uint32_t OFN_NOCHANGEDIR = 0x00000008;
inline constexpr uint32_t OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr uint32_t OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr uint32_t OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr uint32_t OFN_EXPLORER = 0x00080000;

class CqFileDialog {
 public:
  // The framework's arguments: open or save, default extension (without the
  // dot), initial file name, OFN_ flags, the filter ("Books (*.tmb)|*.tmb|
  // All Files (*.*)|*.*||") and the parent window.
  explicit CqFileDialog(bool openFileDialog, std::u16string_view defExt = {}, std::u16string_view fileName = {},
                        uint32_t flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, std::u16string_view filter = {},
                        CqWnd* parent = nullptr);
  virtual ~CqFileDialog();
  CqFileDialog(const CqFileDialog&) = delete;
  CqFileDialog& operator=(const CqFileDialog&) = delete;

  // IDOK with the chosen files, or IDCANCEL.
  virtual intptr_t DoModal();

  // The first chosen file, its name and extension (empty before IDOK).
  std::u16string GetPathName() const;
  std::u16string GetFileName() const;
  std::u16string GetFileExt() const;
  // Every chosen file, in the order chosen.
  const std::vector<std::filesystem::path>& fnGetPathNames() const { return m_paths; }

  bool fnIsOpen() const { return m_bOpen; }
  uint32_t fnGetFlags() const { return m_nFlags; }
  const std::u16string& fnGetFilter() const { return m_strFilter; }
  const std::u16string& fnGetDefExt() const { return m_strDefExt; }
  const std::u16string& fnGetInitialName() const { return m_strFileName; }
  // The folder it opens in (the framework's initial directory); empty for
  // the platform's choice.
  void fnSetInitialFolder(std::filesystem::path folder) { m_initialFolder = std::move(folder); }
  const std::filesystem::path& fnGetInitialFolder() const { return m_initialFolder; }
  // The filter's patterns, in order ("*.tmb", "*.*").
  std::vector<std::u16string> fnGetFilterPatterns() const;

  // --- answering (interface thread) ---
  // Chooses files; checked as the dialog checks them (later, on the loop).
  void fnChoose(std::vector<std::filesystem::path> paths);
  void fnCancel();
  // The innermost file dialog running, or null.
  static CqFileDialog* fnGetOpen();

 private:
  void fnCheck(std::vector<std::filesystem::path> paths);
  void fnEnd(intptr_t result);

  bool m_bOpen;
  std::u16string m_strDefExt;
  std::u16string m_strFileName;
  uint32_t m_nFlags;
  std::u16string m_strFilter;
  CqWnd* m_pParentWnd;
  std::filesystem::path m_initialFolder;
  std::vector<std::filesystem::path> m_paths;
  bool m_bEnded = false;
  intptr_t m_nResult = IDCANCEL;
  uint64_t m_nSerial = 0;
};

// Called when a file dialog starts running; may answer at once or later.
// Null removes it.
void fnSetFileDialogResponder(std::function<void(CqFileDialog&)> responder);

// Sets a responder for its lifetime and puts the previous one back.
class CqScopedFileDialogResponder {
 public:
  explicit CqScopedFileDialogResponder(std::function<void(CqFileDialog&)> responder);
  ~CqScopedFileDialogResponder();
  CqScopedFileDialogResponder(const CqScopedFileDialogResponder&) = delete;
  CqScopedFileDialogResponder& operator=(const CqScopedFileDialogResponder&) = delete;

 private:
  std::function<void(CqFileDialog&)> m_previous;
};
