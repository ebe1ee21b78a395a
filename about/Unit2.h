#pragma once
#include <QDialog>

class QLabel;

namespace Ui { class TForm2; }

// The About window: version, rights, contact links and the terms of distribution.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;

public slots:
    void Label4Click();
    void Label5Click();
    void Button1Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitToFont();
    void showLinkFocus(QLabel *link, bool focused);

    Ui::TForm2 *ui;
};
