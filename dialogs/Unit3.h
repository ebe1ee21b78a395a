#pragma once
#include <QDialog>

class QCheckBox;
namespace Ui { class TForm3; }

// The settings window: the tray option and the autostart entry. Shown modally
// from the main menu and modeless from the tray menu; every close writes the option.
class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget *parent = nullptr);
    ~TForm3() override;

    QCheckBox *CheckBox4() const;
    bool trayOptionClicked() const { return TrayOptionClicked; }

    // Every way of closing (OK, close box, Alt+F4, Escape) ends here; a refused
    // write of the option keeps the window open.
    void done(int result) override;

signals:
    // At a close after the box was clicked during the showing, once the option is
    // written: the tray icon is to follow it (the application switches it).
    void trayOptionSwitched(bool on);

public slots:
    void CheckBox4Click();
    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    bool FormClose();

    Ui::TForm3 *ui;
    // The box was clicked during the current showing (also when clicked back).
    bool TrayOptionClicked = false;
};
