// The flat close button drawn in its states (goal: 10,000 drawings under
// 50 ms), beside a plain fill of the same face for comparison.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/ImageButton.h"
#include "platform/Gdi.h"

namespace {

constexpr unsigned kIconId = 60001;

// A 16 x 16 32-bit icon with opaque, clear and half-clear pixels.
std::vector<uint8_t> fnIcon() {
  std::vector<uint8_t> f = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0};
  auto put32 = [&](uint32_t v) {
    // Appends v low byte first: put32(40) adds 40, 0, 0, 0.
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  put32(40), put32(16), put32(32), put32(1 | (32 << 16)), put32(0), put32(0), put32(0), put32(0), put32(0), put32(0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) put32(x < 3 ? 0 : x < 6 ? 0x80406080u : 0xFF2040C0u);
  for (int i = 0; i < 16 * 4; ++i) f.push_back(0);
  const uint32_t size = uint32_t(f.size() - 22);
  // Bytes 14 to 17 get the count of bytes after the first 22, low byte first: 22 + 40 + 1,024 + 64
  // makes 1,150 bytes in all, so the count is 1,128.
  for (int i = 0; i < 4; ++i) f[14 + i] = uint8_t(size >> (8 * i));
  return f;
}

void BM_ImageButtonDraw(benchmark::State& state) {
  fnAddIconResource(kIconId, fnIcon());
  CqImageButton button;
  button.fnSetIcon(kIconId);
  CqBitmap bitmap;
  bitmap.fnCreateDIBSection(24, 24, 32);
  auto dc = CqDC::fnCreateCompatibleDC();
  dc->fnSelectBitmap(&bitmap);
  CqDrawItemStruct item;
  item.pDC = dc.get();
  item.rcItem = {0, 0, 24, 24};
  // Argument 1 draws the button disabled; argument 0 draws it with no state flags.
  item.itemState = state.range(0) ? ODS_DISABLED : 0;
  for (auto _ : state) {
    // There are 10,000 drawings per iteration, so the time per iteration reads directly against
    // the 50 ms goal.
    for (int i = 0; i < 10000; ++i) button.DrawItem(item);
    // Marking the bits as used keeps the drawing from being dropped as dead work.
    benchmark::DoNotOptimize(bitmap.fnGetDib()->fnGetBits());
  }
  fnRemoveIconResource(kIconId);
}
BENCHMARK(BM_ImageButtonDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FaceFillOnly(benchmark::State& state) {
  CqBitmap bitmap;
  bitmap.fnCreateDIBSection(24, 24, 32);
  auto dc = CqDC::fnCreateCompatibleDC();
  dc->fnSelectBitmap(&bitmap);
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) dc->fnFillSolidRect({0, 0, 24, 24}, 0xF0F0F0);
    benchmark::DoNotOptimize(bitmap.fnGetDib()->fnGetBits());
  }
}
BENCHMARK(BM_FaceFillOnly)->Unit(benchmark::kMillisecond);

}  // namespace
