// The program's own small resources, made in code: the web windows' close
// icons (243 for the sign-in window, 253 for the search and open-URL
// windows, 32 x 30) and their skin bitmap (249, 800 x 600: a dark strip of
// 30 pixels over a light page).
#pragma once

#include <cstdint>
#include <vector>

// The .ico bytes of the close icon and the packed skin bitmap.
std::vector<uint8_t> fnMakeCloseIcon();
std::vector<uint8_t> fnMakeSkinBitmap();
// Registers each of them unless a resource of that id is there already.
void fnRegisterViewerResources();
