/*
 * Lets the user switch the tray option and create an autostart entry. The check box is read from
 * the settings file once, at construction; later showings only reset the click flag and keep the
 * box as it was left. Closing runs through done(), which has FormClose write the option and then
 * announce a clicked box before the dialog really closes.
 */
#include "dialogs/Unit3.h"
#include "ui_Unit3.h"

#include "platform/Autostart.h"
#include "platform/Errors.h"
#include "platform/Message.h"
#include "settings/IniFile.h"
#include "settings/Keys.h"

#include <QCoreApplication>
#include <QShowEvent>

TForm3::TForm3(QWidget *parent) : QDialog(parent), ui(new Ui::TForm3)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(265, 315);
    move(309, 247);

    // The desktop font may be wider than the one the layout was drawn for:
    // controls grow from their place so that no caption is cut.
    QCheckBox *box = ui->CheckBox4;
    // The width grows to the size hint but stops 4 pixels before the group's edge: in a group 240
    // wide with the box at x 8, at most 228.
    box->resize(qMin(qMax(box->width(), box->sizeHint().width()), ui->GroupBox2->width() - box->x() - 4),
                box->height());
    QPushButton *shortcut = ui->Button2;
    const int buttonWidth = qMax(shortcut->width(), shortcut->sizeHint().width());
    // A wider button moves left just far enough to keep 8 pixels to the group's right edge; one
    // that fits stays in place.
    shortcut->setGeometry(qMin(shortcut->x(), ui->GroupBox1->width() - 8 - buttonWidth), shortcut->y(),
                          buttonWidth, shortcut->height());
    QLabel *text = ui->Label1;
    // heightForWidth() gives -1 for a label without word wrap, and qMax then keeps the drawn
    // height. The label ends at least 4 pixels above the button.
    text->resize(text->width(), qMin(qMax(text->height(), text->heightForWidth(text->width())),
                                     shortcut->y() - text->y() - 4));

    // clicked, unlike toggled, is not sent by setChecked(), so loading the option does not count
    // as a user's click.
    connect(ui->CheckBox4, &QCheckBox::clicked, this, &TForm3::CheckBox4Click);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm3::Button2Click);

    FormCreate();
}

TForm3::~TForm3() { delete ui; }

QCheckBox *TForm3::CheckBox4() const { return ui->CheckBox4; }

void TForm3::FormCreate()
{
    SettingsFile ini;
    ui->CheckBox4->setChecked(ini.ReadBool(iniKeys::kSettings, iniKeys::kTray, false));
}

void TForm3::showEvent(QShowEvent *event)
{
    // A spontaneous event comes from the window system, such as a restore after minimizing; the
    // showing goes on and its click flag must survive.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TForm3::FormShow() { TrayOptionClicked = false; }

void TForm3::CheckBox4Click() { TrayOptionClicked = true; }

void TForm3::Button1Click() { accept(); }

void TForm3::done(int result)
{
    if (!FormClose())
        return;
    QDialog::done(result);
}

bool TForm3::FormClose()
{
    const bool on = ui->CheckBox4->isChecked();
    const bool written = guarded([on] {
        SettingsFile ini;
        ini.WriteBool(iniKeys::kSettings, iniKeys::kTray, on);
    });
    // Leaving before the signal keeps the tray icon in step with the file. The click flag stays
    // set, so a later successful close still announces the change.
    if (!written)
        return false;
    if (TrayOptionClicked)
        emit trayOptionSwitched(on);
    return true;
}

void TForm3::Button2Click()
{
    const QString program = QCoreApplication::applicationFilePath();
    QString why;
    const QString folder = StartupFolderPath(&why);
    // No separator is added, so the folder has to end with one. An empty folder is caught below
    // before this path is used.
    const QString file = folder + QStringLiteral("Quorvel.desktop");
    if (!folder.isEmpty()
        && CreateShellShortcut(program, QStringLiteral("/a"), file, QStringLiteral("Quorvel Autostart"), &why)) {
        showMessage(MsgKind::Information, QStringLiteral("Die Verknüpfung wurde erfolgreich angelegt!") + QStringLiteral("\r\r")
                                               + QStringLiteral("Ziel: ") + program + QStringLiteral(" /a"));
    } else {
        showMessage(MsgKind::Error, QStringLiteral("Es ist ein Fehler in der Windows-Verarbeitung aufgetreten!")
                                        + QStringLiteral("\r")
                                        + QStringLiteral("Am besten machen Sie die Verknüpfung von Hand.")
                                        + QStringLiteral("\r") + why);
    }
}
