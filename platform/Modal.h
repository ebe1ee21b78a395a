#pragma once
#include <QWidget>

// Shows a window modally and returns its result. A window that is already
// visible cannot be made modal: that raises the uncaught error of the platform.
int showModal(QWidget *window);

// Restores a window from minimized, raises it and gives it the focus.
void bringForward(QWidget *window);
// The modal window that has to be answered first, if one is open.
QWidget *openModalWindow();
// Brings a window forward, and then every open modal window over it, the one to answer
// first on top with the focus: a window blocked by a modal window must never cover it.
void bringForwardBelowModals(QWidget *window);

// What every menu, shortcut and tray action uses to open a window. While a modal window
// is open, the open modal windows are brought forward instead and nothing else opens; a
// window that is open already is brought forward. Otherwise openModal shows the window modally (its
// result is returned; -1 when it was not opened) and openModeless shows it without
// blocking the others.
int openModal(QWidget *window);
void openModeless(QWidget *window);
