// Windows and dialogs as models.
//
// A CqWnd holds what the program asks of a window: caption, control id,
// position and size, visibility, enabled state, parent (for child windows)
// or owner (for top-level ones), focus and z-order among its siblings. The
// program's logic runs against these models and its messages, and tests (or
// a front end) read them back.
//
// Coordinates: a top-level window's rectangle is on the screen; a child's is
// kept in its parent's client coordinates (fnMoveWindow and fnSetWindowPos
// take those), while fnGetWindowRect always answers in screen coordinates.
// Windows have no frame: the client area is the whole window.
//
// Drawing: a window that draws has a memory surface of its client size at
// the screen's depth (made on first use), so a test can read its pixels.
// Invalidating marks an update rectangle; once no posted message is
// waiting (before timers) the loop sends WM_ERASEBKGND, when erasing was
// asked, then WM_PAINT. OnPaint draws through a CqPaintDC, any code through
// a CqDC of the window; what a window draws is then copied to the screen
// at its place, within its parents, with its children's pixels on top.
// Showing or resizing a window invalidates it and its visible children.
//
// Messages reach a window through WindowProc, which hands the common ones to
// the On... handlers below; a class that needs other messages overrides
// WindowProc and passes the rest on. All of this runs on the interface
// thread; other threads only post (CqEventLoop). In debug builds a change
// of the window model asked from another thread is refused (and reported
// on standard error).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Gdi.h"

struct CqRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int fnWidth() const { return right - left; }
  int fnHeight() const { return bottom - top; }
  bool operator==(const CqRect&) const = default;
};

struct CqSize {
  int cx = 0, cy = 0;
  bool operator==(const CqSize&) const = default;
};

struct CqPoint {
  int x = 0, y = 0;
  bool operator==(const CqPoint&) const = default;
};

// Window styles.
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_CAPTION = 0x00C00000;
inline constexpr uint32_t WS_EX_TOPMOST = 0x00000008;

// Show commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// Where fnSetWindowPos puts a window in the z-order (or a sibling's handle:
// just below that sibling).
inline constexpr CqHwnd HWND_TOP{0};
inline constexpr CqHwnd HWND_BOTTOM{1};
inline constexpr CqHwnd HWND_TOPMOST{~uint64_t{0}};
inline constexpr CqHwnd HWND_NOTOPMOST{~uint64_t{0} - 1};

inline constexpr uint32_t SWP_NOSIZE = 0x0001;
inline constexpr uint32_t SWP_NOMOVE = 0x0002;
inline constexpr uint32_t SWP_NOZORDER = 0x0004;
inline constexpr uint32_t SWP_NOREDRAW = 0x0008;
inline constexpr uint32_t SWP_NOACTIVATE = 0x0010;
inline constexpr uint32_t SWP_FRAMECHANGED = 0x0020;
inline constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
inline constexpr uint32_t SWP_HIDEWINDOW = 0x0080;

// WM_SIZE's wParam.
inline constexpr uintptr_t SIZE_RESTORED = 0;
inline constexpr uintptr_t SIZE_MINIMIZED = 1;
inline constexpr uintptr_t SIZE_MAXIMIZED = 2;

// Results of a modal run and of message boxes.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED carry a pointer to this in
// lParam; a handler of the first may change it (for example drop
// SWP_SHOWWINDOW to keep a window hidden).
struct CqWindowPos {
  CqHwnd m_hInsertAfter = HWND_TOP;
  int x = 0, y = 0, cx = 0, cy = 0;
  uint32_t m_nFlags = 0;
};

class CqWnd;

// Converts points from one window's client coordinates to another's (null:
// the screen). Returns the horizontal offset in the low 16 bits and the
// vertical one in the high 16 bits, as Windows' MapWindowPoints does.
int fnMapWindowPoints(const CqWnd* from, const CqWnd* to, CqPoint* points, int count);

// What the window trace reports.
enum class CqWindowChange { created, destroyed, shown, hidden, moved };
// Called on the interface thread after each such change of any window:
// created once WM_CREATE accepted it; destroyed once it and its children
// had WM_DESTROY (the object and its handle still there); shown and hidden
// when the window's own visibility really changes; moved when its
// rectangle changes. Null removes it.
void fnSetWindowTrace(std::function<void(const CqWnd&, CqWindowChange)> trace);

class CqWnd {
 public:
  CqWnd() = default;
  // Destroys the window if it still exists. By then the derived object is
  // gone, so its handlers no longer run: a class whose OnDestroy matters
  // destroys its window in its own destructor.
  virtual ~CqWnd();
  CqWnd(const CqWnd&) = delete;
  CqWnd& operator=(const CqWnd&) = delete;

  // Creates the window on the interface thread. With WS_CHILD it lives
  // inside `parent` (`rect` in the parent's client coordinates); otherwise
  // it is top-level (`rect` on the screen) and `parent` becomes its owner.
  // `nID` is its control id. WS_VISIBLE shows it. Sends WM_CREATE;
  // OnCreate returning -1 fails the creation. False when it already exists
  // or failed.
  bool fnCreate(std::u16string_view caption, uint32_t style, const CqRect& rect, CqWnd* parent = nullptr,
                uint32_t exStyle = 0, int nID = 0);
  // Destroys the windows it owns, then the window itself in Windows'
  // order: WM_DESTROY reaches it while its children still exist, then each
  // child is destroyed the same way, then the window's timers, focus and
  // queued messages go and PostNcDestroy comes last. False when it did not
  // exist.
  virtual bool DestroyWindow();

  CqHwnd fnGetSafeHwnd() const { return m_hWnd; }
  bool fnIsCreated() const { return m_hWnd != CqHwnd::none; }
  static CqWnd* fnFromHandle(CqHwnd hWnd);

  // --- messages and timers ---
  bool fnPostMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
  intptr_t fnSendMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
  bool fnSetTimer(uintptr_t id, uint32_t elapseMs);
  bool fnKillTimer(uintptr_t id);

  // --- the model ---
  int fnGetDlgCtrlID() const { return m_nID; }
  void fnSetDlgCtrlID(int id);
  // The direct child with that control id (the topmost of several), or null.
  CqWnd* fnGetDlgItem(int id) const;
  void fnSetWindowText(std::u16string_view caption);
  const std::u16string& fnGetWindowText() const { return m_strCaption; }
  uint32_t fnGetStyle() const { return m_nStyle; }
  uint32_t fnGetExStyle() const { return m_nExStyle; }
  void fnModifyStyle(uint32_t remove, uint32_t add);

  // Window rectangle in screen coordinates; the client rectangle starts at
  // 0, 0 with the window's size (windows here have no frame).
  CqRect fnGetWindowRect() const;
  // A child's rectangle in its parent's client coordinates (a top-level
  // window's on the screen).
  CqRect fnGetRelativeRect() const { return m_rect; }
  CqRect fnGetClientRect() const { return {0, 0, m_rect.fnWidth(), m_rect.fnHeight()}; }
  void fnClientToScreen(CqPoint& point) const;
  void fnClientToScreen(CqRect& rect) const;
  void fnScreenToClient(CqPoint& point) const;
  void fnScreenToClient(CqRect& rect) const;
  // A child takes its parent's client coordinates, a top-level window the
  // screen's.
  void fnMoveWindow(int x, int y, int cx, int cy);
  void fnMoveWindow(const CqRect& rect) { fnMoveWindow(rect.left, rect.top, rect.fnWidth(), rect.fnHeight()); }
  // Moves, sizes, shows or hides and re-orders at once, as `flags` say;
  // goes through WM_WINDOWPOSCHANGING, so the window may change the request.
  bool fnSetWindowPos(CqHwnd insertAfter, int x, int y, int cx, int cy, uint32_t flags);
  // Centres the window on its owner (or on the screen without one).
  void fnCenterWindow();
  // The program's centring: on the screen, 15 pixels high, at
  // x = (screen width - w) / 2, y = (screen height - h - 15) / 2, with the
  // window's size or the size given.
  void fnCenterOnScreen();
  void fnCenterOnScreen(int cx, int cy);

  // --- drawing ---
  // Adds the client area (null) or a part of it to the update rectangle;
  // `erase` asks for WM_ERASEBKGND before the next WM_PAINT. Any thread
  // (from another one it is passed to the interface thread).
  void fnInvalidate(bool erase = true) { fnInvalidateRect(nullptr, erase); }
  void fnInvalidateRect(const CqRect* rect, bool erase = true);
  // Removes the client area (null) or a part of it from the update
  // rectangle (whole when the part covers it).
  void fnValidateRect(const CqRect* rect);
  // The rectangle waiting to be painted (client coordinates); false when
  // nothing is.
  bool fnGetUpdateRect(CqRect* rect) const;
  // Paints now (WM_ERASEBKGND when asked, then WM_PAINT) if anything waits.
  void fnUpdateWindow();
  // The window's pixels: its own surface, client-sized (an empty surface
  // for an empty window).
  const CqDib& fnGetSurface() const;
  // The surface to draw on, made or resized on demand; null while the
  // window is empty or gone. The device contexts use it.
  CqDib* fnGetDrawingSurface();
  // Fills the whole client area with one colour. A window without a
  // surface of its size then keeps the colour instead of a surface until
  // something else is drawn on it (a surface it has stays, so a surface
  // handed out stays valid while the window keeps its size).
  void fnFillWhole(uint32_t color);
  // Copies the surface to the screen at the window's place, clipped to its
  // parents, and then its visible children's over it.
  void fnPresent();
  // What the default WM_ERASEBKGND fills the background with (white).
  void fnSetBackgroundColor(uint32_t color) { m_crBackground = color; }
  uint32_t fnGetBackgroundColor() const { return m_crBackground; }
  // For CqPaintDC: takes the update rectangle (client area when none) and
  // clears it; true when erasing is still to be done.
  bool fnBeginPaint(CqRect& paint);
  // The loop's paint step: WM_ERASEBKGND when asked, then WM_PAINT, for a
  // visible window with something to paint.
  void fnPaintNow();

  // Returns whether the window was visible before.
  bool fnShowWindow(int showCommand);
  // Visible itself and every parent visible.
  bool fnIsWindowVisible() const;
  bool fnIsIconic() const { return m_bMinimized; }
  bool fnIsZoomed() const { return m_bMaximized; }
  // Returns whether it was enabled before. Sends WM_ENABLE on a change.
  bool fnEnableWindow(bool enable);
  // Enabled itself and every parent enabled. A disabled window still gets
  // posted messages and timers, but no keyboard or mouse input.
  bool fnIsWindowEnabled() const;

  CqWnd* fnGetParent() const;  // a child's parent, or a top-level window's owner
  CqWnd* fnGetOwner() const;   // null for child windows
  std::vector<CqWnd*> fnGetChildren() const;

  // Keyboard focus; returns the window that had it.
  CqWnd* fnSetFocus();
  static CqWnd* fnGetFocus();
  bool fnSetForegroundWindow();
  static CqWnd* fnGetForegroundWindow();
  void fnBringWindowToTop() { fnSetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }
  // The siblings of `parent` (top-level windows for null), topmost first.
  static std::vector<CqWnd*> fnGetZOrder(const CqWnd* parent);
  // The first top-level window of this process with this caption.
  static CqWnd* fnFindWindow(std::u16string_view caption);

  // --- overridables: the framework's names ---
  virtual intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam);
  virtual intptr_t DefWindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Sees a queued message before it is dispatched; true swallows it.
  virtual bool PreTranslateMessage(const CqMsg& msg);
  virtual int OnCreate() { return 0; }
  virtual void OnDestroy() {}
  // Called last, once the window is gone: a window object that owns itself
  // (a splash window, a frame) may delete itself here. Not called from the
  // destructor's own destruction.
  virtual void PostNcDestroy() {}
  virtual void OnClose() { DestroyWindow(); }
  virtual void OnTimer(uintptr_t id) { (void)id; }
  // True when the command was handled.
  virtual bool OnCommand(uintptr_t wParam, intptr_t lParam);
  virtual void OnSysCommand(uint32_t id, intptr_t lParam);
  virtual void OnSize(uint32_t type, int cx, int cy) { (void)type, (void)cx, (void)cy; }
  virtual void OnWindowPosChanging(CqWindowPos& pos) { (void)pos; }
  // By default paints nothing through a CqPaintDC (which validates).
  virtual void OnPaint();
  // Erases the background with the background colour; true when erased.
  virtual bool OnEraseBkgnd(CqDC* dc);
  // Which tool (platform/ToolTip.h) lies under a point of the client area:
  // its id, with `info` filled, or −1 for none.
  virtual intptr_t OnToolHitTest(CqPoint point, struct CqToolInfo* info) const {
    (void)point, (void)info;
    return -1;
  }

 private:
  void fnApplyPos(CqWindowPos pos);
  void fnPlaceInZOrder(CqHwnd insertAfter);

  bool fnDestroy(bool fromDestructor);
  CqPoint fnScreenOrigin() const;
  void fnInvalidateShown();

  CqHwnd m_hWnd = CqHwnd::none;
  CqHwnd m_hParent = CqHwnd::none;
  CqHwnd m_hOwner = CqHwnd::none;
  std::u16string m_strCaption;
  uint32_t m_nStyle = 0;
  uint32_t m_nExStyle = 0;
  int m_nID = 0;
  CqRect m_rect;  // a child's in its parent's client coordinates
  CqRect m_rectNormal;  // the place to return to from maximised
  bool m_bMinimized = false;
  bool m_bMaximized = false;
  bool m_bDestroying = false;
  void fnRealizeSolid() const;

  // The pixels: a surface, or for a window filled with one colour and not
  // drawn on since, that colour as the one pixel of a surface of the same
  // layout (`m_pSolid`) standing for `m_sizeSolid` pixels. Reading the
  // pixels makes the surface (both are mutable for it).
  mutable std::unique_ptr<CqDib> m_pSurface;
  mutable std::unique_ptr<CqDib> m_pSolid;
  CqSize m_sizeSolid;
  CqRect m_rectUpdate;
  bool m_bUpdate = false;
  bool m_bErase = false;
  uint32_t m_crBackground = 0xFFFFFF;
};

// A dialog: a top-level window run modally until EndDialog. While it runs,
// its owner is disabled (it still gets its timers and posted messages) and
// the loop keeps dispatching every window's messages.
class CqDialog : public CqWnd {
 public:
  explicit CqDialog(CqWnd* parent = nullptr, std::u16string caption = {}, CqRect rect = {});

  // Creates the window, calls OnInitDialog, shows it and runs the loop until
  // EndDialog; then hides and destroys the window, re-enables the owner and
  // returns the result. -1 when the window could not be created, was
  // destroyed before EndDialog, or the loop was told to quit.
  virtual intptr_t DoModal();
  // Creates the dialog without running it (a modeless dialog).
  bool fnCreateModeless(bool visible = true);
  // Ends the modal run with `result` (also from inside OnInitDialog).
  void EndDialog(intptr_t result);
  bool fnIsModal() const { return m_bModal; }

  // True gives the focus to the dialog.
  virtual bool OnInitDialog() { return true; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // A dialog that stands for a message box (a box the program draws with a
  // movie) gives the buttons it has (MB_OK, ...): the driver's "box" line
  // then answers it as a box, ending it with the answer. Nothing for other
  // dialogs.
  virtual std::optional<uint32_t> fnGetBoxType() const { return std::nullopt; }
  // IDOK and IDCANCEL commands reach OnOK and OnCancel; WM_CLOSE is a cancel.
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // The dialog keys, for the dialog and its controls: Esc is the IDCANCEL
  // command, Enter the IDOK command.
  bool PreTranslateMessage(const CqMsg& msg) override;

 protected:
  CqWnd* m_pParentWnd;
  std::u16string m_strInitialCaption;
  CqRect m_rectInitial;

 private:
  bool m_bModal = false;
  bool m_bEnded = false;
  intptr_t m_nResult = 0;
};

// Whoever drives the program (a test, a front end) may answer dialogs: the
// responder is called once each modal dialog has been initialised and may
// end it (EndDialog), post to it or leave it running. Null removes it.
// Returns the responder it replaced.
std::function<void(CqDialog&)> fnSetDialogResponder(std::function<void(CqDialog&)> responder);

// Sets a dialog responder for its lifetime and puts the previous one back
// after, so nothing a test set leaks into the next.
class CqScopedDialogResponder {
 public:
  explicit CqScopedDialogResponder(std::function<void(CqDialog&)> responder)
      : m_previous(fnSetDialogResponder(std::move(responder))) {}
  ~CqScopedDialogResponder() { fnSetDialogResponder(std::move(m_previous)); }
  CqScopedDialogResponder(const CqScopedDialogResponder&) = delete;
  CqScopedDialogResponder& operator=(const CqScopedDialogResponder&) = delete;

 private:
  std::function<void(CqDialog&)> m_previous;
};
