#include "dialogs/Unit9.h"
#include "ui_Unit9.h"

TForm9::TForm9(QWidget *parent)
    : EntryDialog(parent, {Mode::Replace, Frame::Ordinary, QPoint(298, 241), kComputerWarning}), ui(new Ui::TForm9)
{
    ui->setupUi(this);
    setControls(ui->Edit1, ui->Button1, ui->Button2);
}

TForm9::~TForm9() { delete ui; }
