#pragma once
// What screen readers need beyond Qt's own: link labels read as links they can press,
// editable combo boxes named by their purpose rather than by the text they hold, menu
// shortcuts in the words the menus show ("Strg+L"), and among the program's windows
// only those that are shown. The last two are in place from the application's start.
class QComboBox;
class QLabel;

// The label reads as a link; its press action sends it a Space key, which the window
// follows as it does the keyboard's.
void readAsLink(QLabel *label);

// The combo box takes its accessible name (set beforehand) as its name, its text as
// its value. Qt's own names an editable combo box on Linux by its current text.
void readByName(QComboBox *box);
