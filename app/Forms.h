#pragma once
// The program's windows: each exists once for the whole run and is reachable
// through these pointers from the application's own units. The windows below them
// (the settings, the list editor, its entry dialogs) never reach up here: they say
// what happened through signals, or are handed what they need, in createForms().
class TForm1;
class Tspl;
class Tstart;
class TForm2;
class TForm3;
class TForm5;
class TForm6;
class TForm7;
class TForm8;
class TForm9;

extern TForm1 *Form1; // main window
extern Tspl *spl;     // splash
extern Tstart *start; // start window with the tray icon
extern TForm2 *Form2; // About
extern TForm3 *Form3; // settings
extern TForm9 *Form9; // change a network-PC entry
extern TForm7 *Form7; // list editor
extern TForm8 *Form8; // add a network-PC entry
extern TForm6 *Form6; // change a server entry
extern TForm5 *Form5; // add a server entry

// Creates the ten windows in their fixed order, then connects them; the main window
// comes first and must exist before the start window, whose creation fills its controls.
void createForms();
// Destroys them in reverse order (tests create a fresh set per case).
void destroyForms();
