#pragma once
// The maker's data, shown in the About window and used by the main window's homepage item.
// The addresses are set when the program is built (QUORVEL_HOMEPAGE, QUORVEL_MAIL).
#include "about/MakerAddresses.h"

namespace maker {
inline constexpr char Homepage[] = QUORVEL_MAKER_HOMEPAGE;
inline constexpr char HomepageHost[] = QUORVEL_MAKER_HOMEPAGE_HOST; // the homepage's host name
inline constexpr char Email[] = QUORVEL_MAKER_MAIL;
inline constexpr char Rights[] = "© 2003–2026 Quorvel-Entwickler";
// What the licence lets everyone do, under the rights line: no rights reserved beyond it.
inline constexpr char Permission[] = "Sie dürfen Quorvel weitergeben und verändern.";
// The terms of distribution, two lines: GPL-3.0-or-later (see LICENSE).
inline constexpr char Notice1[] = "Freie Software unter der GNU General Public License,";
inline constexpr char Notice2[] = "Version 3 oder später; ohne Gewähr.";
} // namespace maker
