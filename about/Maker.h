#pragma once
// The maker's data, shown in the About window and used by the main window's homepage item.
namespace maker {
inline constexpr char Homepage[] = "https://quorvel.github.io/";
inline constexpr char HomepageHost[] = "quorvel.github.io";
inline constexpr char Email[] = "quorvel@posteo.de";
inline constexpr char Rights[] = "© 2003–2026 Quorvel-Entwickler";
// What the licence lets everyone do, under the rights line: no rights reserved beyond it.
inline constexpr char Permission[] = "Sie dürfen Quorvel weitergeben und verändern.";
// The terms of distribution, two lines: GPL-3.0-or-later (see LICENSE).
inline constexpr char Notice1[] = "Freie Software unter der GNU General Public License,";
inline constexpr char Notice2[] = "Version 3 oder später; ohne Gewähr.";
} // namespace maker
