#include "app/Unit1.h"
#include "ui_Unit1.h"

#include "about/Maker.h"
#include "about/Unit2.h"
#include "app/AppIcon.h"
#include "app/Forms.h"
#include "app/TimeUpdate.h"
#include "app/Unattended.h"
#include "app/UpdateMessages.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit7.h"
#include "platform/Accessible.h"
#include "platform/Errors.h"
#include "platform/Message.h"
#include "platform/Modal.h"
#include "platform/OpenUrl.h"
#include "settings/IniFile.h"
#include "settings/Lists.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <utility>

namespace {
bool isEnter(QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

TForm1::TForm1(QWidget *parent) : QMainWindow(parent), ui(new Ui::TForm1)
{
    ui->setupUi(this);
    setWindowTitle(appTitle());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The separators carry their names too, so every menu entry can be found by name.
    for (QMenu *menu : {ui->Programm1, ui->N1}) {
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                action->setObjectName(menu == ui->Programm1 ? QStringLiteral("N2") : QStringLiteral("N3"));
        }
    }
    ui->Homepage1->setText(QLatin1Char('&') + QString::fromUtf8(maker::HomepageHost));
    // The client area keeps its designed size below the menu bar.
    ui->centralwidget->setFixedSize(386, 97);
    setFixedSize(386, 97 + ui->MainMenu1->sizeHint().height());

    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Listenbearbeiten1, &QAction::triggered, this, &TForm1::Listenbearbeiten1Click);
    connect(ui->Einstellungen1, &QAction::triggered, this, &TForm1::Einstellungen1Click);
    connect(ui->Schlieen1, &QAction::triggered, this, &TForm1::Schlieen1Click);
    connect(ui->Homepage1, &QAction::triggered, this, &TForm1::Homepage1Click);
    connect(ui->ber1, &QAction::triggered, this, &TForm1::ber1Click);
    // Every control: the menu's shortcuts must win over the controls' own keys.
    for (QWidget *control : findChildren<QWidget *>())
        control->installEventFilter(this);
    // Enter presses a focused button here as well, as it does in the dialogs.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(true);
    // Screen readers: the address fields by what they are for, not by the text they hold.
    ui->sntext->lineEdit()->setAccessibleName(QStringLiteral("Adresse des SNTP-/NTP-Servers"));
    ui->lntext->lineEdit()->setAccessibleName(QStringLiteral("Name des Netzwerk-PCs"));
    readByName(ui->sntext);
    readByName(ui->lntext);
    // The two sources are one radio group: Tab enters it at the chosen button, and the
    // arrow keys move within it. Qt makes the button that had the focus last the group's
    // tab stop, chosen or not (and before that, both): the chosen one alone is made it,
    // whenever the choice changes and whenever the focus leaves the group.
    for (QRadioButton *source : {ui->sn, ui->ln})
        connect(source, &QAbstractButton::toggled, this, &TForm1::chosenSourceIsTheTabStop);
    chosenSourceIsTheTabStop();
    // The window opens where the tab order starts.
    ui->Button1->setFocus();

    // FormCreate
    setWindowIcon(applicationIcon());
    HideOnClose = false;
}

TForm1::~TForm1() { delete ui; }

QRadioButton *TForm1::sn() const { return ui->sn; }
QRadioButton *TForm1::ln() const { return ui->ln; }
QComboBox *TForm1::sntext() const { return ui->sntext; }
QComboBox *TForm1::lntext() const { return ui->lntext; }

void TForm1::tray(bool value) { HideOnClose = value; }

void TForm1::chosenSourceIsTheTabStop()
{
    // With neither chosen, the group is entered at its first button.
    const bool chosen = ui->sn->isChecked() || ui->ln->isChecked();
    for (QRadioButton *source : {ui->sn, ui->ln}) {
        const Qt::FocusPolicy policy = source->focusPolicy();
        source->setFocusPolicy(!chosen || source->isChecked() ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                                              : Qt::FocusPolicy(policy & ~Qt::TabFocus));
    }
}

void TForm1::FormShow()
{
    if (ui->sntext->count() > 0)
        ui->sntext->setEditText(ui->sntext->itemText(0));
    else
        ui->sntext->setEditText(QString::fromLatin1(kDefaultServer));
    if (ui->lntext->count() > 0)
        ui->lntext->setEditText(ui->lntext->itemText(0));
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // A restore from the task bar is no new showing.
    if (event->spontaneous())
        return;
    if (!m_placed) {
        m_placed = true;
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
        }
    }
    FormShow();
}

void TForm1::Button1Click()
{
    if (ui->sn->isChecked() && address(TimeSource::Server).isEmpty()) {
        showMessage(MsgKind::Warning, noServerEntered());
        return;
    }
    if (ui->ln->isChecked() && address(TimeSource::Computer).isEmpty()) {
        showMessage(MsgKind::Warning, noComputerEntered());
        return;
    }
    timeupd(true, false);
}

void TForm1::timeupd(bool showResult, bool closeAfterwards)
{
    const TimeSource source = selectedSource(ui->sn->isChecked(), ui->ln->isChecked());
    const UpdateResult result = runUpdate(source, address(source), false);
    // A press of the button must never end in silence.
    if (showResult && !result.message.isEmpty())
        showMessage(result.kind, result.message);
    emit updateFinished();
    if (closeAfterwards || std::exchange(m_closeAsked, false))
        close();
}

UpdateResult TForm1::runUpdate(TimeSource source, const QString &address, bool waitForNetwork)
{
    UpdateResult result;
    {
        // The window keeps painting while the source answers; user input waits until it is done.
        const QScopedValueRollback<bool> busy(m_updating, true);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const bool interactive = !messagesToStderr();
        result = waitForNetwork ? updateClockOnceNetworkIsUp(source, address, interactive)
                                : updateClock(source, address, interactive);
        QApplication::restoreOverrideCursor();
    }
    m_lastUpdateDone = result.clockSet;
    m_lastFailure = result.reason;
    return result;
}

QString TForm1::address(TimeSource source) const
{
    // Pasted text may carry line breaks and blanks that belong to no name.
    if (source == TimeSource::Server)
        return cleanEntry(ui->sntext->currentText());
    if (source == TimeSource::Computer)
        return cleanEntry(ui->lntext->currentText());
    return {};
}

void TForm1::autoakt()
{
    FormShow();
    // What is stored decides, as for the run without a display; at log-on the network
    // may still be coming up.
    runUnattended(m_settings, [this](TimeSource source, const QString &address) {
        return runUpdate(source, address, true);
    });
    m_closeAsked = false;
    close();
}

bool TForm1::FormCloseQuery()
{
    const bool canClose = !HideOnClose;
    if (HideOnClose)
        hide();
    const bool written = guarded([this] {
        SettingsFile ini;
        writeSourceChoice(ini, {ui->sn->isChecked(), ui->ln->isChecked()});
    });
    // A refused write stops the close: the window stays as it was.
    return canClose && written;
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Not in the middle of an update: the close comes once it is done.
    if (m_updating) {
        m_closeAsked = true;
        event->ignore();
        return;
    }
    if (FormCloseQuery()) {
        event->accept();
        m_closed = true;
        emit programEnds();
    } else {
        event->ignore();
    }
}

// A field would take Ctrl+E as "end of line": a key that one of the menu's items has
// is left unclaimed by the control, so that the item runs.
bool TForm1::isMenuShortcut(QObject *watched, QEvent *event) const
{
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    const auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != this)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const QKeySequence pressed(QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
    for (const QAction *action : findChildren<QAction *>()) {
        if (action->isEnabled() && action->shortcuts().contains(pressed))
            return true;
    }
    return false;
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (isMenuShortcut(watched, event)) {
        event->ignore();
        return true;
    }
    if ((watched == ui->sn || watched == ui->ln) && event->type() == QEvent::FocusOut)
        chosenSourceIsTheTabStop();
    if (watched == ui->Image1) {
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            Image1Click();
            return true;
        }
        return false;
    }
    if (watched == ui->sntext || watched == ui->sntext->lineEdit())
        return sntextKeyPress(event);
    if (watched == ui->lntext || watched == ui->lntext->lineEdit())
        return lntextKeyPress(event);
    return QMainWindow::eventFilter(watched, event);
}

bool TForm1::sntextKeyPress(QEvent *event) { return enterRunsTheUpdate(event); }

bool TForm1::lntextKeyPress(QEvent *event) { return enterRunsTheUpdate(event); }

// Enter in either field runs the update for the selected source, not the field's own;
// the key is consumed so the field does not act on it.
bool TForm1::enterRunsTheUpdate(QEvent *event)
{
    if (!isEnter(event))
        return false;
    Button1Click();
    return true;
}

void TForm1::Listenbearbeiten1Click()
{
    guarded([] { openModal(Form7); });
}

void TForm1::Einstellungen1Click()
{
    guarded([] { openModal(Form3); });
}

void TForm1::Schlieen1Click() { close(); }

void TForm1::Homepage1Click() { openAddress(QString::fromUtf8(maker::Homepage)); }

void TForm1::ber1Click()
{
    guarded([] { openModal(Form2); });
}

void TForm1::Image1Click() { ber1Click(); }
