/*
 * Provides a child-window movie control whose operations all forward to a replaceable backend. The
 * default backend, CqRecordingMovieBackend, plays nothing: it writes each call as a "movie <id>
 * ..." trace line while a driver is active and answers queries from its own fields. Each control
 * joins a shared list on construction and leaves it on destruction, so fnFind can look up a live
 * control by dialog ID. Events from the movie are posted as tasks keyed on the window handle and
 * handed later to the parent, when the parent is an event sink.
 */
#include "platform/MovieCtrl.h"

#include <algorithm>
#include <vector>

#include "ControlList.h"
#include "platform/Driver.h"
#include "platform/EventSink.h"
#include "platform/Text.h"

namespace {

// The live movie controls.
CqControlList<CqMovieCtrl>& fnControls() {
  // Built on first use, so it exists before any control registers itself.
  static CqControlList<CqMovieCtrl> controls;
  return controls;
}

void fnLine(const CqMovieCtrl& ctrl, const std::string& rest) {
  // With no active driver nothing is traced, but the backend still stores and returns its values.
  if (CqDriver::fnGetActive()) CqDriver::fnTrace("movie " + ctrl.fnGetTraceName() + " " + rest);
}

// Quotes raw text; values that may hold paths go through CqDriver::fnFolderText before quoting
// instead.
std::string fnQ(std::u16string_view text) { return fnDriverQuote(text); }

}  // namespace

// --- the recording backend ---

void CqRecordingMovieBackend::fnSetMovie(CqMovieCtrl& ctrl, std::u16string_view path) {
  fnLine(ctrl, "load " + fnDriverQuote(CqDriver::fnFolderText(path)));
}

void CqRecordingMovieBackend::fnSetScaleMode(CqMovieCtrl& ctrl, long mode) {
  fnLine(ctrl, "scale " + std::to_string(mode));
}

long CqRecordingMovieBackend::fnGetTotalFrames(CqMovieCtrl& ctrl) {
  // Answers with m_nFrames as held by the backend, and traces the answer.
  fnLine(ctrl, "frames -> " + std::to_string(m_nFrames));
  return m_nFrames;
}

long CqRecordingMovieBackend::fnGetVersion(CqMovieCtrl& ctrl) {
  long version = m_nVersion;
  // Zero means unset: then the active driver's movie version is used, or 10 when no driver is
  // active.
  if (version == 0) version = CqDriver::fnGetActive() ? CqDriver::fnGetActive()->fnGetMovieVersion() : 10;
  fnLine(ctrl, "version -> " + std::to_string(version));
  return version;
}

std::u16string CqRecordingMovieBackend::fnCallFunction(CqMovieCtrl& ctrl, std::u16string_view request) {
  // Requests name files by path: their folders are written as tokens.
  fnLine(ctrl, "call " + fnDriverQuote(CqDriver::fnFolderText(request)));
  // The recorder answers every request with an empty string.
  return {};
}

void CqRecordingMovieBackend::fnSetVariable(CqMovieCtrl& ctrl, std::u16string_view name, std::u16string_view value) {
  // Stored before tracing, so a later fnGetVariable with the same name returns this value.
  m_vars[std::u16string(name)] = value;
  fnLine(ctrl, "set " + fnQ(name) + " " + fnDriverQuote(CqDriver::fnFolderText(value)));
}

std::u16string CqRecordingMovieBackend::fnGetVariable(CqMovieCtrl& ctrl, std::u16string_view name) {
  auto it = m_vars.find(std::u16string(name));
  // An unknown name yields an empty string, traced as such.
  const std::u16string value = it == m_vars.end() ? std::u16string() : it->second;
  fnLine(ctrl, "get " + fnQ(name) + " -> " + fnQ(value));
  return value;
}

void CqRecordingMovieBackend::fnTPlay(CqMovieCtrl& ctrl, std::u16string_view target) {
  fnLine(ctrl, "play " + fnQ(target));
}

void CqRecordingMovieBackend::fnGotoFrame(CqMovieCtrl& ctrl, long frame) {
  fnLine(ctrl, "goto " + std::to_string(frame));
}

void CqRecordingMovieBackend::fnTGotoFrame(CqMovieCtrl& ctrl, std::u16string_view target, long frame) {
  fnLine(ctrl, "tgoto " + fnQ(target) + " " + std::to_string(frame));
}

void CqRecordingMovieBackend::fnPlay(CqMovieCtrl& ctrl) { fnLine(ctrl, "play"); }

void CqRecordingMovieBackend::fnStop(CqMovieCtrl& ctrl) { fnLine(ctrl, "stop"); }

// --- the control ---

CqMovieCtrl::CqMovieCtrl() : m_pBackend(std::make_unique<CqRecordingMovieBackend>()) { fnControls().fnAdd(this); }

CqMovieCtrl::~CqMovieCtrl() {
  // Leaves the list before the window goes, so fnFind cannot return a control being torn down.
  fnControls().fnRemove(this);
  // DestroyWindow only runs when a window was actually created.
  if (fnIsCreated()) DestroyWindow();
}

bool CqMovieCtrl::fnCreate(const CqRect& rect, CqWnd* parent, int nID, bool visible) {
  // nID becomes the dialog ID, which fnFind, the trace name and event delivery all rely on.
  return CqWnd::fnCreate(u"", WS_CHILD | (visible ? WS_VISIBLE : 0), rect, parent, 0, nID);
}

void CqMovieCtrl::SetMovie(std::u16string_view path) {
  // The path is kept on the control as well as passed to the backend.
  m_strMovie = path;
  m_pBackend->fnSetMovie(*this, path);
}

void CqMovieCtrl::SetScaleMode(long mode) {
  m_nScaleMode = mode;
  m_pBackend->fnSetScaleMode(*this, mode);
}

// The backend interface takes a non-const control, hence the const_cast in the const getters.
long CqMovieCtrl::GetTotalFrames() const { return m_pBackend->fnGetTotalFrames(const_cast<CqMovieCtrl&>(*this)); }

long CqMovieCtrl::FlashVersion() const { return m_pBackend->fnGetVersion(const_cast<CqMovieCtrl&>(*this)); }

std::u16string CqMovieCtrl::CallFunction(std::u16string_view request) {
  return m_pBackend->fnCallFunction(*this, request);
}

void CqMovieCtrl::SetVariable(std::u16string_view name, std::u16string_view value) {
  m_pBackend->fnSetVariable(*this, name, value);
}

std::u16string CqMovieCtrl::GetVariable(std::u16string_view name) const {
  return m_pBackend->fnGetVariable(const_cast<CqMovieCtrl&>(*this), name);
}

void CqMovieCtrl::TPlay(std::u16string_view target) { m_pBackend->fnTPlay(*this, target); }

void CqMovieCtrl::GotoFrame(long frame) { m_pBackend->fnGotoFrame(*this, frame); }

void CqMovieCtrl::TGotoFrame(std::u16string_view target, long frame) { m_pBackend->fnTGotoFrame(*this, target, frame); }

void CqMovieCtrl::Play() { m_pBackend->fnPlay(*this); }

void CqMovieCtrl::Stop() { m_pBackend->fnStop(*this); }

void CqMovieCtrl::fnSetBackend(std::unique_ptr<CqMovieBackend> backend) {
  // A null backend is ignored and the current one stays.
  if (backend) m_pBackend = std::move(backend);
}

void CqMovieCtrl::fnFireFSCommand(std::u16string command, std::u16string args) {
  // The task holds the handle, not the object: it is dropped with the window.
  CqEventLoop::fnGet().fnPostTask(fnGetSafeHwnd(), [hWnd = fnGetSafeHwnd(), command = std::move(command),
                                                    args = std::move(args)] {
    // The handle is resolved when the task runs; a window destroyed in between makes the task do
    // nothing.
    CqWnd* ctrl = CqWnd::fnFromHandle(hWnd);
    if (!ctrl) return;
    // The parent is checked at delivery time, and only a parent that is a CqEventSink hears of the
    // event.
    if (auto* sink = dynamic_cast<CqEventSink*>(ctrl->fnGetParent()))
      sink->OnFSCommand(ctrl->fnGetDlgCtrlID(), command, args);
  });
}

void CqMovieCtrl::fnFireFlashCall(std::u16string request) {
  CqEventLoop::fnGet().fnPostTask(fnGetSafeHwnd(), [hWnd = fnGetSafeHwnd(), request = std::move(request)] {
    CqWnd* ctrl = CqWnd::fnFromHandle(hWnd);
    // Same delivery rule as fnFireFSCommand: nothing if the window is gone or the parent is not a
    // sink.
    if (!ctrl) return;
    if (auto* sink = dynamic_cast<CqEventSink*>(ctrl->fnGetParent())) sink->OnFlashCall(ctrl->fnGetDlgCtrlID(), request);
  });
}

// Searches only the controls currently alive, by dialog ID.
CqMovieCtrl* CqMovieCtrl::fnFind(int nID) { return fnControls().fnFind(nID); }

// The trace name is the dialog ID in decimal, so two controls with the same ID trace alike.
std::string CqMovieCtrl::fnGetTraceName() const { return std::to_string(fnGetDlgCtrlID()); }
