#pragma once

// Keeps every window of a fixed size (message boxes too) at its size when something
// maximizes it. Qt's own title bar on Wayland offers a maximize button on all windows,
// and a compositor such as weston grants it although the minimum and maximum sizes
// are equal. Qt keeps the fixed size yet acknowledges the maximized state, and the
// compositor then ends the connection at the next frame: a maximized window must have
// exactly the size it was given. Installed once on the application; later calls do nothing.
void keepFixedWindowsUnmaximized();
