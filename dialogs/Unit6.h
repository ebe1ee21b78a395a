#pragma once
#include "dialogs/Unit5.h"

namespace Ui { class TForm6; }

// Changes the selected server.
class TForm6 : public EntryDialog {
    Q_OBJECT
public:
    explicit TForm6(QWidget *parent = nullptr);
    ~TForm6() override;

private:
    Ui::TForm6 *ui;
};
