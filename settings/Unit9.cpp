/*
 * Hands the parent to QDialog, which deletes the window with it.
 */
#include "settings/Unit9.h"

TForm9::TForm9(QWidget *parent) : QDialog(parent) {}
