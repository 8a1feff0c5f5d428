// Reading statistics of the open book: the page and button events the
// reader movies send, the record commands that feed the usage log, and the
// reading record that closes the statistics when the reader leaves a book.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "app/App.h"
#include "app/OptionDlg.h"
#include "app/TamsoViewerDlg.h"
#include "platform/EventLoop.h"

namespace {

// Larger totals are taken for damaged events: a table never grows past it.
constexpr int kMaxStatTotal = 100000;

// A table size from an event: a negative or oversized total counts as 0.
size_t fnStatTotal(std::u16string_view text) {
  const int total = fnReadDecimal(text);
  return total < 0 || total > kMaxStatTotal ? 0 : static_cast<size_t>(total);
}

uint64_t fnNow() { return CqEventLoop::fnGet().fnGetTickCount(); }

std::u16string fnAscii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string fnJoin(const std::vector<uint32_t>& values) {
  std::u16string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += u',';
    out += fnAscii(std::to_string(values[i]));
  }
  return out;
}

std::u16string fnTwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", ((value % 100) + 100) % 100);
  return fnAscii(text);
}

}  // namespace

// ------------------------------------------------------------ record commands

int CqTamsoViewerDlg::fnOnRecordCommand(const std::u16string& command, const std::u16string& args) {
  if (command == u"MN_RECORD_R") {
    fnStopSpeech();
    fnAddUsageLog(u"R", args);
    // The reader reports page 1 for pages it does not number.
    const int page = fnReadDecimal(args);
    if (page != 1) m_nCurrentPage = page;
    m_nStatPage = m_nCurrentPage;
  } else if (command == u"MN_RECORD_C") {
    fnAddUsageLog(u"C", args);
  } else if (command == u"MN_RECORD_N") {
    // taken; nothing to record
  } else if (command == u"MN_RECORD_M") {
    fnAddUsageLog(u"M", args);
  } else if (command == u"MN_RECORD_S") {
    fnAddUsageLog(u"S", args);
    fnGetDict(m_strBookId, args);
  } else {
    return 0;
  }
  return 1;
}

// ------------------------------------------------------------------ events

void CqTamsoViewerDlg::fnAddStatPageTime(uint64_t now) {
  const uint64_t seconds = ((now > m_timeStatPageStart ? now - m_timeStatPageStart : 0) + 500) / 1000;
  if (m_nStatPage < 1 || static_cast<size_t>(m_nStatPage) > m_arrStatPageSeconds.size()) return;
  uint32_t& entry = m_arrStatPageSeconds[static_cast<size_t>(m_nStatPage) - 1];
  entry = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(entry) + seconds, UINT32_MAX));
}

void CqTamsoViewerDlg::fnParseStatisticsEvent(const std::u16string& event) {
  const std::u16string_view text = event;
  const uint64_t now = fnNow();  // one instant for the whole text
  size_t at = 0;
  while (at < text.size()) {
    // Every keyword begins with "$" or "&".
    if (text[at] != u'$' && text[at] != u'&') {
      ++at;
      continue;
    }
    const std::u16string_view rest = text.substr(at);
    if (rest.starts_with(u"$PAGE01")) {
      at += 7;
      if (!m_bStatWaitTotals) fnAddStatPageTime(now);
      m_nStatPage = 1;
      m_timeStatPageStart = now;
    } else if (rest.starts_with(u"&Mag=")) {
      at += 5;  // the name is passed over character by character
    } else if (rest.starts_with(u"&TotalPage=")) {
      at += 11;
      if (m_bStatWaitTotals) {
        const std::u16string_view number = text.substr(at);
        m_arrStatPageSeconds.resize(fnStatTotal(number.substr(0, number.find(u'&'))), 0);
      }
    } else if (rest.starts_with(u"&TotalBTN=")) {
      at += 10;
      if (m_bStatWaitTotals) {
        m_arrStatButtonClicks.resize(fnStatTotal(text.substr(at)), 0);
        m_bStatWaitTotals = 0;
      }
    } else if (rest.starts_with(u"$PAGE")) {
      at += 5;
      fnAddStatPageTime(now);
      m_nStatPage = fnReadDecimal(text.substr(at));
      m_timeStatPageStart = now;
    } else if (rest.starts_with(u"$BTN")) {
      at += 4;
      const int button = fnReadDecimal(text.substr(at));
      if (button >= 1 && static_cast<size_t>(button) <= m_arrStatButtonClicks.size()) {
        uint32_t& clicks = m_arrStatButtonClicks[static_cast<size_t>(button) - 1];
        if (clicks < UINT32_MAX) ++clicks;
      }
    } else {
      ++at;
    }
  }
}

void CqTamsoViewerDlg::fnResetStatistics() {
  m_bStatWaitTotals = 1;
  m_timeStatPageStart = fnNow();
  m_arrStatPageSeconds.clear();
  m_arrStatButtonClicks.clear();
}

// ---------------------------------------------------------- reading record

std::u16string CqTamsoViewerDlg::fnFormatLastReadTime(const std::tm& local) {
  return fnTwoDigits(local.tm_year) + u"/" + fnTwoDigits(local.tm_mon + 1) + u"/" + fnTwoDigits(local.tm_mday) +
         u" " + fnTwoDigits(local.tm_hour) + u":" + fnTwoDigits(local.tm_min) + u":" + fnTwoDigits(local.tm_sec);
}

std::u16string CqTamsoViewerDlg::fnFormatReadingRecord(const std::u16string& bookId,
                                                       const std::vector<uint32_t>& pageSeconds,
                                                       const std::vector<uint32_t>& buttonClicks,
                                                       const std::tm& local) {
  return u"magname=" + bookId + u"&totalpage=" + fnAscii(std::to_string(pageSeconds.size())) + u"&totalbtn=" +
         fnAscii(std::to_string(buttonClicks.size())) + u"&page=" + fnJoin(pageSeconds) + u"&btn=" +
         fnJoin(buttonClicks) + u"&time=" + fnTwoDigits(local.tm_year) + fnTwoDigits(local.tm_mon + 1) +
         fnTwoDigits(local.tm_mday) + fnTwoDigits(local.tm_hour) + fnTwoDigits(local.tm_min) +
         fnTwoDigits(local.tm_sec);
}

void CqTamsoViewerDlg::fnSaveReadingRecord() {
  m_nCurrentPage = m_nStatPage;
  fnAddStatPageTime(fnNow());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The book read is the one whose lists are loaded: m_strBookId may hold a
  // view's word by now.
  const std::u16string book = m_strAnnotationBookId;
  if (!book.empty()) theApp.m_BookshelfMngr.fnSetLastReadTime(book, fnFormatLastReadTime(local));
  fnSaveUserData();
  const bool listsSaved = fnSaveAnnotations();
  fnSavePersonalShelves();
  m_strReadingRecord =
      fnFormatReadingRecord(book.empty() ? m_strBookId : book, m_arrStatPageSeconds, m_arrStatButtonClicks, local);
  m_arrStatPageSeconds.clear();
  m_arrStatButtonClicks.clear();
  // Once the reader has left the book and its lists are stored, they are let
  // go, so that later records neither write them again nor stamp the book.
  if (listsSaved && !book.empty() && (m_bLibraryMode || m_strBookId != book)) {
    m_strAnnotationBookId.clear();
    m_DrawDataList.m_arrEntries.clear();
    m_TextDataList.m_arrEntries.clear();
  }
  CqEventLoop::fnGet().fnSleep(0);
}
