#pragma once
#include "dialogs/Unit5.h"

namespace Ui { class TForm9; }

// Changes the selected network PC.
class TForm9 : public EntryDialog {
    Q_OBJECT
public:
    explicit TForm9(QWidget *parent = nullptr);
    ~TForm9() override;

private:
    Ui::TForm9 *ui;
};
