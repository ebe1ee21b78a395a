/*
 * Builds the dialog by handing its parent on to QDialog.
 */
#include "settings/Unit7.h"

TForm7::TForm7(QWidget *parent) : QDialog(parent) {}
