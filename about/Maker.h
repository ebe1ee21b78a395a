#pragma once
// The maker's data, shown in the About window and used by the main window's homepage item.
namespace maker {
inline constexpr char Homepage[] = "https://quorvel.github.io/";
inline constexpr char HomepageHost[] = "quorvel.github.io";
inline constexpr char Email[] = "quorvel@posteo.de";
inline constexpr char Rights[] = "© 2003–2026 Quorvel-Entwickler";
inline constexpr char RightsReserved[] = "Alle Rechte vorbehalten.";
// The terms of distribution, two lines.
inline constexpr char Notice1[] = "Freeware: Nutzung und Weitergabe sind erlaubt,";
inline constexpr char Notice2[] = "solange es unverändert bleibt.";
} // namespace maker
