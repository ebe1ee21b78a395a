#include "dialogs/Unit6.h"
#include "ui_Unit6.h"

TForm6::TForm6(QWidget *parent)
    : EntryDialog(parent, {Mode::Replace, Frame::Tool, QPoint(299, 242), kServerWarning}), ui(new Ui::TForm6)
{
    ui->setupUi(this);
    setControls(ui->Edit1, ui->Button1, ui->Button2);
}

TForm6::~TForm6() { delete ui; }
