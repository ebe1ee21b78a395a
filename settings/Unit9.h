#pragma once
#include <QDialog>

// Placeholder until this window is built.
class TForm9 : public QDialog {
    Q_OBJECT
public:
    explicit TForm9(QWidget *parent = nullptr);
};
