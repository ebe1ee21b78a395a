#pragma once
#include "dialogs/Unit5.h"

namespace Ui { class TForm8; }

// Adds a network PC.
class TForm8 : public EntryDialog {
    Q_OBJECT
public:
    explicit TForm8(QWidget *parent = nullptr);
    ~TForm8() override;

private:
    Ui::TForm8 *ui;
};
