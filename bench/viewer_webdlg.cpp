// The web windows' skin erased (goal: the 800 x 600 skin under 2 ms) beside
// a plain fill of the same area, and the main dialog's tooltip hit test
// (goal: 100,000 under 20 ms) beside the tooltip model's whole relay of a
// mouse move.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "BenchFolders.h"
#include "app/App.h"
#include "app/Resources.h"
#include "app/TamsoViewerDlg.h"
#include "app/WebDlgs.h"
#include "platform/EventLoop.h"
#include "platform/Folders.h"
#include "platform/Gdi.h"
#include "platform/ToolTip.h"

namespace {


void BM_SkinErase(benchmark::State& state) {
  CqBenchFolders folders;
  CqEventLoop::fnGet().fnBindInterfaceThread();
  fnRegisterViewerResources();
  CqOpenUrlWindowDlg dialog(u"", nullptr);
  dialog.fnCreateModeless(false);
  CqDC dc(&dialog);
  for (auto _ : state) {
    dialog.OnEraseBkgnd(&dc);
    benchmark::DoNotOptimize(dialog.fnGetSurface().fnGetBits());
  }
  dialog.DestroyWindow();
}
BENCHMARK(BM_SkinErase)->Unit(benchmark::kMillisecond);

void BM_PlainFillOfTheSkinsArea(benchmark::State& state) {
  CqBitmap bitmap;
  bitmap.fnCreateDIBSection(800, 600, 32);
  auto dc = CqDC::fnCreateCompatibleDC();
  dc->fnSelectBitmap(&bitmap);
  for (auto _ : state) {
    dc->fnFillSolidRect({0, 0, 800, 600}, 0xF4F4F4);
    benchmark::DoNotOptimize(bitmap.fnGetDib()->fnGetBits());
  }
}
BENCHMARK(BM_PlainFillOfTheSkinsArea)->Unit(benchmark::kMillisecond);

// A main dialog with only its reader control, in the reader view, a tip on.
struct CqHitTestDialog {
  CqBenchFolders folders;
  struct CqAppReady {
    CqAppReady() {
      theApp.fnReset();
      theApp.fnSetupFolders();
    }
  } app;
  CqTamsoViewerDlg dlg;
  CqHitTestDialog() {
    CqEventLoop::fnGet().fnBindInterfaceThread();
    dlg.CqWnd::fnCreate(u"", WS_POPUP | WS_VISIBLE, {0, 0, 1024, 730});
    dlg.m_flashReader.fnCreate({0, 0, 1024, 730}, &dlg, kIdReader);
    dlg.m_bReaderView = 1;
    dlg.m_bTooltipOn = 1;
    fnEnableToolTips(dlg);
  }
  ~CqHitTestDialog() { dlg.DestroyWindow(); }
};

void BM_TooltipHitTest100k(benchmark::State& state) {
  CqHitTestDialog h;
  CqToolInfo info;
  for (auto _ : state) {
    intptr_t sum = 0;
    for (int i = 0; i < 100000; ++i) sum += h.dlg.OnToolHitTest({i % 1100, i % 700}, &info);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_TooltipHitTest100k)->Unit(benchmark::kMillisecond);

void BM_TooltipRelay100k(benchmark::State& state) {
  CqHitTestDialog h;
  CqToolTipCtrl* tips = fnGetToolTips(h.dlg);
  for (auto _ : state) {
    for (int i = 0; i < 100000; ++i) tips->fnRelayMouseMove({i % 1100, i % 700});
    benchmark::DoNotOptimize(tips->fnIsShown());
  }
}
BENCHMARK(BM_TooltipRelay100k)->Unit(benchmark::kMillisecond);

}  // namespace
