/*
 * Passes the parent to QDialog, which then owns the window.
 */
#include "settings/Unit8.h"

TForm8::TForm8(QWidget *parent) : QDialog(parent) {}
