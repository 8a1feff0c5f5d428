// The calendar and download-view commands of the movies: the calendar's
// dates, memos, icons and month backgrounds, and the download queue's tasks.
#include "app/App.h"
#include "app/Helpers.h"
#include "app/TamsoViewerDlg.h"
#include "net/DownloadMngr.h"
#include "platform/FileDialog.h"

int CqTamsoViewerDlg::fnOnCalendarCommand(const std::u16string& command, const std::u16string& args) {
  CqCalendarMngr& calendar = theApp.m_CalendarMngr;
  std::vector<std::u16string> fields;
  fnSplitString(fields, args, u',');
  if (command == u"MN_CALENDAR") {
    fnSetViewMode(kViewCalendar);
  } else if (command == u"UserInit") {
    if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"CalUserInit");
  } else if (command == u"ChangeBG") {
    fnChooseCalendarIcon(fields, true);
  } else if (command == u"ChangeIcon") {
    fnChooseCalendarIcon(fields, false);
  } else if (command == u"DeleteIcon") {
    if (calendar.fnSetDateIcon(u"")) {
      fnWriteCommandFile(u"");
      if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(u"CalGetValue");
      theApp.fnSaveUserData();
    }
  } else if (command == u"MemoClick") {
    if (fields.size() >= 3) calendar.fnSetSelectedDate(fields[0], fields[1], fields[2]);
  } else if (command == u"Memo") {
    // Only the first comma separates: the second memo may hold commas.
    const size_t comma = args.find(u',');
    if (comma != std::u16string::npos) {
      calendar.fnSetDateMemo(args.substr(0, comma), args.substr(comma + 1));
      theApp.fnSaveUserData();
    }
  } else {
    return 0;
  }
  fnStopSpeech();
  return 1;
}

void CqTamsoViewerDlg::fnChooseCalendarIcon(const std::vector<std::u16string>& fields, bool month) {
  CqFileDialog dialog(true, u"swf", u"", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, theApp.fnLoadLangString(153), this);
  if (dialog.DoModal() != IDOK) return;
  if (month && fields.size() < 2) return;
  CqCalendarMngr& calendar = theApp.m_CalendarMngr;
  // The calendar keeps no icon files: the value it gives for the chosen
  // path is empty, and so is the icon text.
  const std::u16string icon = fnGetFileName(calendar.fnGetValue(dialog.GetPathName()));
  const bool added = month ? calendar.fnSetDateIcon(icon, fields[0], fields[1]) : calendar.fnSetDateIcon(icon);
  if (!added) return;
  fnWriteCommandFile(theApp.fnGetFilePath(7) + icon);
  if (m_flashReader.fnIsCreated()) m_flashReader.TPlay(month ? u"CalSetBG" : u"CalGetValue");
  theApp.fnSaveUserData();
}

int CqTamsoViewerDlg::fnOnDownloadViewCommand(const std::u16string& command, const std::u16string& args) {
  CqDownloadMngr& queue = theApp.m_DownloadMngr;
  if (command == u"MN_DOWNLOADVIEW") {
    fnShowViewForBook(kViewDownloads, args);
  } else if (command == u"DL_START") {
    queue.fnSetTaskActive(args);
  } else if (command == u"DL_STOP") {
    queue.fnPauseTask(args);
  } else if (command == u"DL_DELETE") {
    queue.fnRemoveTask(args, true);
  } else {
    return 0;
  }
  fnStopSpeech();
  return 1;
}
