// The program's own small resources, made in code: the web windows' close
// icons (243 for the sign-in window, 253 for the search and open-URL
// windows, 32 x 30) and their skin bitmaps, each of its window's size: a
// dark strip of 30 pixels with a lighter lower edge over a light page (249,
// 800 x 600, for the search and open-URL windows; 228 and 235, 464 x 289,
// the sign-in window's, 235 its second look, in green).
#pragma once

#include <cstdint>
#include <vector>

// The .ico bytes of the close icon and the packed skin bitmaps.
std::vector<uint8_t> fnMakeCloseIcon();
std::vector<uint8_t> fnMakeSkinBitmap();
// 228, or 235 when `second`.
std::vector<uint8_t> fnMakeSignInSkinBitmap(bool second);
// Registers each of them unless a resource of that id is there already.
void fnRegisterViewerResources();
