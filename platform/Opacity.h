#pragma once

// Whether a window's opacity can change what the user sees: on X11 only while a
// compositing manager runs. Qt's Wayland platform cannot set it at all (and says so
// on every call), and an X server without a compositor draws a translucent window opaque.
bool windowOpacityWorks();
