#pragma once
#include "app/TimeUpdate.h"
#include "settings/IniFile.h"
#include <QMainWindow>

class QComboBox;
class QRadioButton;
namespace Ui { class TForm1; }

// The main window: picks the time source and sets the clock.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The update for the selected source; showResult reports a server update's
    // outcome, closeAfterwards closes the window at the end.
    void timeupd(bool showResult, bool closeAfterwards);
    // HideOnClose: while set, a close only hides the window.
    void tray(bool value);
    bool hideOnClose() const { return HideOnClose; }
    // The unattended update of "/a"; ends with the close of the window.
    void autoakt();
    // Fills the two address fields from the first list entries.
    void FormShow();
    // The settings as the fields were last filled from them: what "/a" asks.
    void settingsRead(const IniData &ini) { m_settings = ini; }

    QRadioButton *sn() const;
    QRadioButton *ln() const;
    QComboBox *sntext() const;
    QComboBox *lntext() const;

    // Outcome of the last update: the clock was set.
    bool lastUpdateDone() const { return m_lastUpdateDone; }
    // Why the last update did nothing (for the line printed without a display).
    const QString &lastFailure() const { return m_lastFailure; }
    // The close of the main window was allowed: the program ends.
    bool closedForGood() const { return m_closed; }
    // An update waits for its source or the clock service; what would open a window
    // meanwhile waits for updateFinished().
    bool updating() const { return m_updating; }

signals:
    void programEnds();
    // An update has ended and its result was reported.
    void updateFinished();

public slots:
    void Button1Click();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void Listenbearbeiten1Click();
    void Einstellungen1Click();
    void Schlieen1Click();
    void Homepage1Click();
    void ber1Click();
    void Image1Click();

private:
    bool FormCloseQuery();
    // The update itself; waitForNetwork: an unattended run waits for a missing network.
    UpdateResult runUpdate(TimeSource source, const QString &address, bool waitForNetwork);
    // The text of the source's address field.
    QString address(TimeSource source) const;
    bool isMenuShortcut(QObject *watched, QEvent *event) const;
    bool sntextKeyPress(QEvent *event);
    bool lntextKeyPress(QEvent *event);
    bool enterRunsTheUpdate(QEvent *event);
    void chosenSourceIsTheTabStop();

    Ui::TForm1 *ui;
    bool HideOnClose = false;
    bool m_lastUpdateDone = false;
    bool m_placed = false;
    bool m_closed = false;
    bool m_updating = false;  // an update waits for its source or the clock service
    bool m_closeAsked = false; // a close asked for meanwhile
    QString m_lastFailure;
    IniData m_settings;
};
