// The box of the frame-size query for a file that is no movie. Kept apart
// from the movie headers: the platform's window constants and the base
// library's Windows types cannot meet in one source file.
#pragma once

// Shows "Not flash" (OK button, the application's caption).
void fnShowNotFlash();
