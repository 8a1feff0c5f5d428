// The movie control: a child window that shows a movie, with the members
// and events the program uses, under their framework names.
//
// No movie player runs here. Each call goes to the control's backend; the
// default one (CqRecordingMovieBackend) writes it as one driver line
// ("movie <id> ...") and answers queries from what the driver set: movie
// variables, the frame count and the player version (10 unless the script
// says otherwise). The movie's side sends its two events, FSCommand and
// FlashCall, which reach the parent's CqEventSink on the interface thread
// by control id, posted like any other input (see Driver.h).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Window.h"

class CqMovieCtrl;

// What stands behind a movie control. Interface thread.
class CqMovieBackend {
 public:
  virtual ~CqMovieBackend() = default;
  virtual void fnSetMovie(CqMovieCtrl& ctrl, std::u16string_view path) = 0;
  virtual void fnSetScaleMode(CqMovieCtrl& ctrl, long mode) = 0;
  virtual long fnGetTotalFrames(CqMovieCtrl& ctrl) = 0;
  virtual long fnGetVersion(CqMovieCtrl& ctrl) = 0;
  virtual std::u16string fnCallFunction(CqMovieCtrl& ctrl, std::u16string_view request) = 0;
  virtual void fnSetVariable(CqMovieCtrl& ctrl, std::u16string_view name, std::u16string_view value) = 0;
  virtual std::u16string fnGetVariable(CqMovieCtrl& ctrl, std::u16string_view name) = 0;
  virtual void fnTPlay(CqMovieCtrl& ctrl, std::u16string_view target) = 0;
  virtual void fnGotoFrame(CqMovieCtrl& ctrl, long frame) = 0;
  virtual void fnTGotoFrame(CqMovieCtrl& ctrl, std::u16string_view target, long frame) = 0;
  virtual void fnPlay(CqMovieCtrl& ctrl) = 0;
  virtual void fnStop(CqMovieCtrl& ctrl) = 0;
};

// Every call one driver line; variables kept as set (by the program or the
// driver), frames and version as the driver set them.
class CqRecordingMovieBackend : public CqMovieBackend {
 public:
  void fnSetMovie(CqMovieCtrl& ctrl, std::u16string_view path) override;
  void fnSetScaleMode(CqMovieCtrl& ctrl, long mode) override;
  long fnGetTotalFrames(CqMovieCtrl& ctrl) override;
  long fnGetVersion(CqMovieCtrl& ctrl) override;
  std::u16string fnCallFunction(CqMovieCtrl& ctrl, std::u16string_view request) override;
  void fnSetVariable(CqMovieCtrl& ctrl, std::u16string_view name, std::u16string_view value) override;
  std::u16string fnGetVariable(CqMovieCtrl& ctrl, std::u16string_view name) override;
  void fnTPlay(CqMovieCtrl& ctrl, std::u16string_view target) override;
  void fnGotoFrame(CqMovieCtrl& ctrl, long frame) override;
  void fnTGotoFrame(CqMovieCtrl& ctrl, std::u16string_view target, long frame) override;
  void fnPlay(CqMovieCtrl& ctrl) override;
  void fnStop(CqMovieCtrl& ctrl) override;

  // The movie's side (the driver's lines "movie <id> var|frames|version").
  void fnSetMovieVariable(std::u16string_view name, std::u16string_view value) { m_vars[std::u16string(name)] = value; }
  void fnSetTotalFrames(long frames) { m_nFrames = frames; }
  void fnSetVersion(long version) { m_nVersion = version; }

 private:
  std::map<std::u16string, std::u16string> m_vars;
  long m_nFrames = 0;
  long m_nVersion = 0;  // 0: the driver's default
};

class CqMovieCtrl : public CqWnd {
 public:
  CqMovieCtrl();
  ~CqMovieCtrl() override;

  // A child window of `parent` with control id `nID`.
  bool fnCreate(const CqRect& rect, CqWnd* parent, int nID, bool visible = true);

  // --- the control's members ---
  void SetMovie(std::u16string_view path);
  std::u16string GetMovie() const { return m_strMovie; }
  void SetScaleMode(long mode);
  long GetScaleMode() const { return m_nScaleMode; }
  long GetTotalFrames() const;
  long FlashVersion() const;
  // The movie's answer (empty when the movie gives none).
  std::u16string CallFunction(std::u16string_view request);
  void SetVariable(std::u16string_view name, std::u16string_view value);
  std::u16string GetVariable(std::u16string_view name) const;
  void TPlay(std::u16string_view target);
  void GotoFrame(long frame);
  void TGotoFrame(std::u16string_view target, long frame);
  void Play();
  void Stop();

  // --- the movie's side ---
  // Posts the event to the interface thread; there it reaches the parent's
  // CqEventSink (nothing when the parent is none). Dropped with the window.
  void fnFireFSCommand(std::u16string command, std::u16string args);
  void fnFireFlashCall(std::u16string request);

  CqMovieBackend& fnGetBackend() const { return *m_pBackend; }
  void fnSetBackend(std::unique_ptr<CqMovieBackend> backend);
  // The newest existing movie control with this control id (the driver's
  // lines name controls by id), or null.
  static CqMovieCtrl* fnFind(int nID);
  // The driver's name for the control in lines: its id.
  std::string fnGetTraceName() const;

 private:
  std::unique_ptr<CqMovieBackend> m_pBackend;
  std::u16string m_strMovie;
  long m_nScaleMode = 0;
};
