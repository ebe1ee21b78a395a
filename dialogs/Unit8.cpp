#include "dialogs/Unit8.h"
#include "ui_Unit8.h"

TForm8::TForm8(QWidget *parent)
    : EntryDialog(parent, {Mode::Append, Frame::Ordinary, QPoint(299, 243), kComputerWarning}), ui(new Ui::TForm8)
{
    ui->setupUi(this);
    setControls(ui->Edit1, ui->Button1, ui->Button2);
}

TForm8::~TForm8() { delete ui; }
