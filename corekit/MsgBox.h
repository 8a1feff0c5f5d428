// How the library shows a message box. Internal to corekit.
//
// The box itself belongs to the platform layer; this seam keeps the library's
// message logic apart from it and lets tests answer boxes.
#pragma once

#include <functional>
#include <string>

#include "corekit/WinTypes.h"

using FnMessageBoxHandler = std::function<int(const std::string& text, UINT type)>;

// Shows a box of the text with the type (buttons | icon) and returns the
// button chosen.
int fnShowMessageBox(const std::string& text, UINT type);
// Replaces who answers the boxes (null: the default) and returns the
// previous handler.
FnMessageBoxHandler fnSetMessageBoxHandler(FnMessageBoxHandler handler);
