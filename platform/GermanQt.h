#pragma once
// Qt's own texts (key names in the menus, the fields' context menu, standard buttons)
// in German, whatever the user's locale: the whole interface is German. The texts come
// from Qt's translations (Debian's qt6-translations-l10n); without them they stay
// English and the program works all the same. False when they could not be loaded.
bool loadGermanQtTexts();
