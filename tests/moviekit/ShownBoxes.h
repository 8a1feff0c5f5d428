// The texts of the message boxes shown so far, for tests whose sources
// cannot include the platform's window header beside the movie headers.
#pragma once

#include <string>
#include <vector>

std::vector<std::u16string> fnShownBoxes();
void fnClearBoxes();
