// The flat icon button: its pixels in every state against the picture Pillow
// composes from the same .ico (written by Pillow and by ImageMagick), and
// its click tracking with the mouse: press, move off, release; disabled.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "app/ImageButton.h"
#include "platform/EventLoop.h"
#include "platform/Gdi.h"
#include "platform/Icon.h"
#include "platform/Keyboard.h"
#include "platform/Mouse.h"

namespace {

constexpr int kIconId = 243;
constexpr int kMissingIcon = 9999;
constexpr int kCloseId = 1036;
constexpr int kSide = 24;  // the button; its icon is 16 x 16

std::string fnPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
std::string fnConvert() { return access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert"; }
void fnRun(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Writes the test icon (opaque, clear and partly transparent pixels, and a
// white part that is still shape) as pil.ico (Pillow, bitmap entries) and
// magick.ico (ImageMagick from the same picture), then composes the
// expected button for each state from the .ico given: the face colour, the
// icon at (p, p), or the emboss rule; plus the icon's alpha under each pixel.
const char* const kScript = R"PY(
import sys
from PIL import Image
mode, folder = sys.argv[1], sys.argv[2]
if mode == "make":
    im = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    for y in range(16):
        for x in range(16):
            if 3 <= x < 13 and 3 <= y < 13:
                im.putpixel((x, y), (200 - 10 * x, 30 + 12 * y, 60, 255))
            elif x == 1 and y < 14:
                im.putpixel((x, y), (10, 200, 30, 40 + 15 * y))
            elif y == 14 and x > 2:
                im.putpixel((x, y), (255, 255, 255, 255))
    im.save(folder + "/pil.ico", sizes=[(16, 16)], bitmap_format="bmp")
    im.save(folder + "/icon.png")
    sys.exit(0)
ico, side = sys.argv[3], int(sys.argv[4])
icon = Image.open(ico).convert("RGBA")
face, light, shadow = (240, 240, 240, 255), (255, 255, 255, 255), (160, 160, 160, 255)
for state in ["normal", "pressed", "disabled", "plain"]:
    out = Image.new("RGBA", (side, side), face)
    alpha = Image.new("L", (side, side), 0)
    if state == "disabled":
        shape = [(x, y) for y in range(16) for x in range(16) if icon.getpixel((x, y))[3] >= 128]
        for (x, y) in shape: out.putpixel((x + 1, y + 1), light)
        for (x, y) in shape: out.putpixel((x, y), shadow)
    elif state != "plain":
        p = 1 if state == "pressed" else 0
        layer = Image.new("RGBA", (side, side), (0, 0, 0, 0))
        layer.paste(icon, (p, p))
        out = Image.alpha_composite(out, layer)
        alpha.paste(icon.getchannel("A"), (p, p))
    out.convert("RGB").save("%s/%s.ppm" % (folder, state))
    alpha.save("%s/%s.pgm" % (folder, state))
)PY";

std::vector<uint8_t> fnReadNetpbm(const std::filesystem::path& path, const char* magic, size_t channels) {
  std::ifstream in(path, std::ios::binary);
  std::string m;
  int w = 0, h = 0, maxval = 0;
  in >> m >> w >> h >> maxval;
  in.get();
  EXPECT_EQ(m, magic);
  std::vector<uint8_t> bytes(size_t(w) * h * channels);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  EXPECT_TRUE(in) << path;
  EXPECT_EQ(w, kSide);
  return bytes;
}

// The dialog: records the commands its controls send.
class CqRecordingWnd : public CqWnd {
 public:
  std::vector<uintptr_t> m_commands;
  bool OnCommand(uintptr_t wParam, intptr_t) override {
    m_commands.push_back(wParam);
    return true;
  }
};

class ImageButton : public ::testing::Test {
 protected:
  void SetUp() override {
    fnWriteScript();
    fnRun(fnPython() + " '" + (m_scratch / "icon.py").string() + "' make '" + m_scratch.fnPath().string() + "'");
    fnRun(fnConvert() + " '" + (m_scratch / "icon.png").string() + "' '" + (m_scratch / "magick.ico").string() + "'");
    ASSERT_TRUE(m_dialog.fnCreate(u"Search", WS_POPUP | WS_VISIBLE, {100, 100, 300, 250}));
  }
  void TearDown() override {
    fnReleaseAllKeys();
    fnReleaseCapture();
    fnRemoveIconResource(kIconId);
  }
  void fnWriteScript() { std::ofstream(m_scratch / "icon.py") << kScript; }

  // Makes the close button as a dialog binds it, with `ico` as its icon.
  std::unique_ptr<CqImageButton> fnMakeButton(const std::string& ico, uint32_t kind = BS_PUSHBUTTON) {
    if (!ico.empty()) {
      EXPECT_TRUE(fnAddIconResourceFile(kIconId, m_scratch / ico));
    }
    auto button = std::make_unique<CqImageButton>();
    EXPECT_TRUE(button->fnCreate(u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_ICON | kind, {40, 30, 40 + kSide, 30 + kSide},
                                 &m_dialog, kCloseId));
    return button;
  }
  void fnCompose(const std::string& ico) {
    fnRun(fnPython() + " '" + (m_scratch / "icon.py").string() + "' compose '" + m_scratch.fnPath().string() + "' '" +
          (m_scratch / ico).string() + "' " + std::to_string(kSide));
  }
  // Paints the button and compares it with Pillow's picture of `state`:
  // exact where the icon is opaque or clear, within 1 where partly clear.
  void fnExpectPixels(CqImageButton& button, const std::string& state, const std::string& label) {
    button.fnInvalidate();
    button.fnUpdateWindow();
    fnExpectSurface(button.fnGetSurface(), state, label);
  }
  // The same comparison for any surface; pixels inside `keep` must still
  // be `kept` instead.
  void fnExpectSurface(const CqDib& surface, const std::string& state, const std::string& label,
                       const CqRect& keep = {}, uint32_t kept = 0) {
    ASSERT_EQ(surface.fnGetWidth(), kSide);
    const auto rgb = fnReadNetpbm(m_scratch / (state + ".ppm"), "P6", 3);
    const auto alpha = fnReadNetpbm(m_scratch / (state + ".pgm"), "P5", 1);
    int wrong = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const uint32_t c = surface.fnGetPixel(x, y);
        if (x >= keep.left && x < keep.right && y >= keep.top && y < keep.bottom) {
          if (c != kept && wrong++ < 5) ADD_FAILURE() << label << " " << state << " drew at " << x << "," << y;
          continue;
        }
        const size_t i = size_t(y) * kSide + x;
        const int tolerance = alpha[i] > 0 && alpha[i] < 255 ? 1 : 0;
        const int got[3] = {fnGetRValue(c), fnGetGValue(c), fnGetBValue(c)};
        for (int k = 0; k < 3; ++k)
          if (std::abs(got[k] - rgb[i * 3 + k]) > tolerance && wrong++ < 5)
            ADD_FAILURE() << label << " " << state << " at " << x << "," << y << " channel " << k << ": " << got[k]
                          << " vs " << int(rgb[i * 3 + k]);
      }
    EXPECT_EQ(wrong, 0) << label << " " << state;
  }
  CqPoint fnScreenPoint(const CqWnd& wnd, int x, int y) {
    CqPoint p{x, y};
    wnd.fnClientToScreen(p);
    return p;
  }
  void fnPump() { CqEventLoop::fnGet().fnPumpWaiting(); }

  CqScratchFolder m_scratch;
  CqTestClock m_clock;
  CqRecordingWnd m_dialog;
};

}  // namespace

TEST_F(ImageButton, EveryStateMatchesTheComposedPicture) {
  for (const std::string ico : {"pil.ico", "magick.ico"}) {
    fnCompose(ico);
    auto button = fnMakeButton(ico);
    ASSERT_EQ(button->fnSetIcon(kIconId), 1) << ico;
    EXPECT_EQ(button->fnGetIconSize(), (CqSize{16, 16}));
    fnExpectPixels(*button, "normal", ico);
    EXPECT_EQ(button->fnGetStateIndex(), 0);
    // Hovering changes nothing that can be seen.
    fnMouseMove(fnScreenPoint(*button, 5, 5));
    fnPump();
    EXPECT_TRUE(button->fnIsHover());
    EXPECT_EQ(fnGetCapture(), button.get());
    fnExpectPixels(*button, "normal", ico);
    EXPECT_EQ(button->fnGetStateIndex(), 1);
    // Held: the icon one pixel right and down.
    fnMouseDown(fnScreenPoint(*button, 5, 5));
    fnPump();
    fnExpectPixels(*button, "pressed", ico);
    EXPECT_EQ(button->fnGetStateIndex(), 2);
    fnMouseUp(fnScreenPoint(*button, 5, 5));
    fnPump();
    fnExpectPixels(*button, "normal", ico);
    button->fnEnableWindow(false);
    fnExpectPixels(*button, "disabled", ico);
    EXPECT_EQ(button->fnGetStateIndex(), 3);
    fnRemoveIconResource(kIconId);
  }
}

TEST_F(ImageButton, TheSamePicturesOnAnyContext) {
  // Straight onto a bitmap, through a clip of several rectangles with a
  // hole across the icon's edge (nothing drawn in the hole, nothing twice:
  // a half-clear pixel blended twice would come out darker), and on a
  // 24-bit surface, pixel by pixel.
  fnCompose("pil.ico");
  auto button = fnMakeButton("pil.ico");
  ASSERT_EQ(button->fnSetIcon(kIconId), 1);
  const CqRect hole{0, 5, 9, 12};
  CqRgn whole, cut, holed;
  whole.fnCreateRectRgn(0, 0, kSide, kSide);
  cut.fnCreateRectRgn(hole.left, hole.top, hole.right, hole.bottom);
  ASSERT_EQ(holed.fnCombineRgn(whole, cut, kRgnDiff), kComplexRegion);
  constexpr uint32_t kMarker = 0x123456;
  struct Case {
    const char* label;
    unsigned bits;
    bool clipped;
  };
  for (const Case& c : {Case{"bitmap", 32, false}, Case{"clipped", 32, true}, Case{"24-bit", 24, true}}) {
    CqBitmap bitmap;
    bitmap.fnCreateDIBSection(kSide, kSide, c.bits);
    auto dc = CqDC::fnCreateCompatibleDC();
    dc->fnSelectBitmap(&bitmap);
    for (const auto& [state, itemState] : {std::pair{"normal", 0u}, std::pair{"disabled", ODS_DISABLED}}) {
      dc->fnSelectClipRgn(nullptr);
      dc->fnFillSolidRect({0, 0, kSide, kSide}, kMarker);
      if (c.clipped) dc->fnSelectClipRgn(&holed);
      CqDrawItemStruct item;
      item.CtlID = kCloseId;
      item.itemState = itemState;
      item.pDC = dc.get();
      item.rcItem = {0, 0, kSide, kSide};
      button->DrawItem(item);
      fnExpectSurface(*bitmap.fnGetDib(), state, c.label, c.clipped ? hole : CqRect{}, kMarker);
    }
  }
}

TEST_F(ImageButton, PilAndImageMagickIconsLoadAlike) {
  ASSERT_TRUE(fnAddIconResourceFile(1, m_scratch / "pil.ico"));
  ASSERT_TRUE(fnAddIconResourceFile(2, m_scratch / "magick.ico"));
  const CqIconHandle a = fnLoadIcon(1), b = fnLoadIcon(2);
  fnRemoveIconResource(1);
  fnRemoveIconResource(2);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->fnGetHotSpot(), (CqPoint{8, 8}));
  EXPECT_EQ(b->fnGetHotSpot(), (CqPoint{8, 8}));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint32_t pa = a->fnGetPixel(x, y), pb = b->fnGetPixel(x, y);
      EXPECT_EQ(pa >> 24, pb >> 24) << x << "," << y;
      if (pa >> 24) {
        EXPECT_EQ(pa & 0xFFFFFF, pb & 0xFFFFFF) << x << "," << y;
      }
      EXPECT_EQ(a->fnInShape(x, y), b->fnInShape(x, y)) << x << "," << y;
    }
}

TEST_F(ImageButton, AMissingIconLeavesAPlainFaceThatStillCloses) {
  fnCompose("pil.ico");
  auto button = fnMakeButton("");
  EXPECT_EQ(button->fnSetIcon(kMissingIcon), 0);
  EXPECT_FALSE(button->fnHasImage());
  fnExpectPixels(*button, "plain", "missing");
  fnMouseMove(fnScreenPoint(*button, 3, 3));
  fnMouseDown(fnScreenPoint(*button, 3, 3));
  fnMouseUp(fnScreenPoint(*button, 3, 3));
  fnPump();
  EXPECT_EQ(m_dialog.m_commands, (std::vector<uintptr_t>{fnMakeWParam(kCloseId, BN_CLICKED)}));
}

TEST_F(ImageButton, PressingMovingOffAndReleasingSendsNoClick) {
  fnCompose("pil.ico");
  auto button = fnMakeButton("pil.ico");
  ASSERT_EQ(button->fnSetIcon(kIconId), 1);
  fnMouseMove(fnScreenPoint(*button, 5, 5));
  fnMouseDown(fnScreenPoint(*button, 5, 5));
  fnPump();
  fnExpectPixels(*button, "pressed", "held");
  // Off the button onto the dialog: the button keeps the capture while the
  // left button is held, and leaves the hover state.
  fnMouseMove(fnScreenPoint(m_dialog, 5, 5));
  fnPump();
  EXPECT_FALSE(button->fnIsHover());
  EXPECT_EQ(fnGetCapture(), button.get());
  fnMouseUp(fnScreenPoint(m_dialog, 5, 5));
  fnPump();
  EXPECT_TRUE(m_dialog.m_commands.empty());
  EXPECT_EQ(fnGetCapture(), nullptr);
  fnExpectPixels(*button, "normal", "released off");
  // A real click afterwards closes.
  fnMouseMove(fnScreenPoint(*button, 5, 5));
  fnMouseDown(fnScreenPoint(*button, 5, 5));
  fnMouseUp(fnScreenPoint(*button, 5, 5));
  fnPump();
  EXPECT_EQ(m_dialog.m_commands, (std::vector<uintptr_t>{fnMakeWParam(kCloseId, BN_CLICKED)}));
}

TEST_F(ImageButton, ADisabledButtonSendsNoClick) {
  auto button = fnMakeButton("pil.ico");
  ASSERT_EQ(button->fnSetIcon(kIconId), 1);
  button->fnEnableWindow(false);
  fnMouseMove(fnScreenPoint(*button, 5, 5));
  fnMouseDown(fnScreenPoint(*button, 5, 5));
  fnMouseUp(fnScreenPoint(*button, 5, 5));
  button->fnClick();
  fnPump();
  EXPECT_TRUE(m_dialog.m_commands.empty());
}

TEST_F(ImageButton, BindingRemembersTheKindAndTheDefaultLook) {
  auto plain = fnMakeButton("", BS_PUSHBUTTON);
  EXPECT_EQ(plain->fnGetStyle() & BS_TYPEMASK, BS_OWNERDRAW);
  EXPECT_EQ(plain->fnGetButtonKind(), int(BS_PUSHBUTTON));
  EXPECT_EQ(plain->fnSendMessage(WM_GETDLGCODE) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON), DLGC_UNDEFPUSHBUTTON);
  auto def = std::make_unique<CqImageButton>();
  ASSERT_TRUE(def->fnCreate(u"", WS_VISIBLE | BS_DEFPUSHBUTTON, {0, 0, 10, 10}, &m_dialog, 1));
  EXPECT_EQ(def->fnGetButtonKind(), int(BS_PUSHBUTTON));
  EXPECT_TRUE(def->fnIsDefault());
  EXPECT_EQ(def->fnSendMessage(WM_GETDLGCODE) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON), DLGC_DEFPUSHBUTTON);
  // The dialog manager moves the default look; the button stays owner-drawn.
  def->fnSendMessage(BM_SETSTYLE, BS_PUSHBUTTON, 1);
  EXPECT_FALSE(def->fnIsDefault());
  EXPECT_EQ(def->fnGetStyle() & BS_TYPEMASK, BS_OWNERDRAW);
  plain->fnSendMessage(BM_SETSTYLE, BS_DEFPUSHBUTTON, 1);
  EXPECT_TRUE(plain->fnIsDefault());
  EXPECT_EQ(plain->fnGetStyle() & BS_TYPEMASK, BS_OWNERDRAW);
}
