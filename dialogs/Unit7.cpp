#include "dialogs/Unit7.h"
#include "ui_Unit7.h"

#include "dialogs/Unit5.h"
#include "platform/Errors.h"
#include "platform/Message.h"
#include "platform/Modal.h"
#include "settings/Lists.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <utility>

namespace {
QStringList entries(const QListWidget *list)
{
    QStringList result;
    result.reserve(list->count());
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->text();
    return result;
}
} // namespace

TForm7::TForm7(QWidget *parent) : QDialog(parent), ui(new Ui::TForm7)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(531, 211);
    move(278, 302);
    // The labels grow with their text, so a wider font never cuts a caption.
    for (QLabel *label : {ui->Label1, ui->Label2})
        label->resize(qMax(label->width(), label->sizeHint().width()), label->height());

    connect(ui->Button1, &QPushButton::clicked, this, &TForm7::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm7::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm7::Button3Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TForm7::Button4Click);
    connect(ui->Button5, &QPushButton::clicked, this, &TForm7::Button5Click);
    connect(ui->Button6, &QPushButton::clicked, this, &TForm7::Button6Click);
    connect(ui->Button7, &QPushButton::clicked, this, &TForm7::Button7Click);
    connect(ui->Button8, &QPushButton::clicked, this, &TForm7::Button8Click);
    connect(ui->Button9, &QPushButton::clicked, this, &TForm7::Button9Click);
    connect(ui->Button10, &QPushButton::clicked, this, &TForm7::Button10Click);
    connect(ui->Button11, &QPushButton::clicked, this, &TForm7::Button11Click);

    // Both halves carry the same captions, and Qt would only move the focus between
    // twins: the letter presses the button of the half that holds the focus, the left by default.
    const std::pair<QPushButton *, QPushButton *> twins[] = {
        {ui->Button2, ui->Button7}, {ui->Button3, ui->Button8}, {ui->Button4, ui->Button9}};
    for (const auto &[left, right] : twins) {
        auto *letter = new QShortcut(QKeySequence::mnemonic(left->text()), this);
        left->setShortcut(QKeySequence());
        right->setShortcut(QKeySequence());
        connect(letter, &QShortcut::activated, this, [this, left = left, right = right] {
            const QWidget *focus = focusWidget();
            (focus && ui->Panel1->isAncestorOf(focus) ? right : left)->animateClick();
        });
    }

    FormCreate();
}

TForm7::~TForm7() { delete ui; }

QListWidget *TForm7::ListBox1() const { return ui->ListBox1; }
QListWidget *TForm7::ListBox2() const { return ui->ListBox2; }

void TForm7::setEntryDialogs(EntryDialog *addServer, EntryDialog *changeServer, EntryDialog *addComputer,
                             EntryDialog *changeComputer)
{
    m_addServer = addServer;
    m_changeServer = changeServer;
    m_addComputer = addComputer;
    m_changeComputer = changeComputer;
    m_addServer->setList(ui->ListBox1);
    m_changeServer->setList(ui->ListBox1);
    m_addComputer->setList(ui->ListBox2);
    m_changeComputer->setList(ui->ListBox2);
}

int TForm7::selectedIndex(const QListWidget *list) { return selectedRow(list); }

// The list boxes are filled from the file only here, once per run.
void TForm7::FormCreate()
{
    SettingsFile ini;
    const StoredLists lists = readLists(ini);
    ui->ListBox1->addItems(lists.servers);
    ui->ListBox2->addItems(lists.computers);
}

void TForm7::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TForm7::FormShow()
{
    ListsModified = false;
    m_refusedWrites = 0;
}

void TForm7::keyPressEvent(QKeyEvent *event)
{
    // No button answers Escape, so Escape must not close the window either.
    if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Every way of closing (OK, close box, Alt+F4) ends up here.
void TForm7::done(int result)
{
    if (isVisible() && !FormClose())
        return;
    QDialog::done(result);
}

bool TForm7::FormClose()
{
    const bool written = guarded([this] {
        SettingsFile ini;
        writeLists(ini, entries(ui->ListBox1), entries(ui->ListBox2));
    });
    if (!written) {
        // The first refusal keeps the window open, as any failed close does. A second one in a
        // row lets the user out without saving: otherwise an unwritable folder would trap them
        // here. The list boxes live for the whole run, so nothing typed is lost.
        if (++m_refusedWrites < 2)
            return false;
        showMessage(MsgKind::Warning,
                    QStringLiteral("Die Listen wurden nicht gespeichert. Sie bleiben bis zum "
                                   "Programmende im Editor erhalten und werden beim nächsten "
                                   "Schließen erneut gespeichert."));
        m_unsavedChanges = m_unsavedChanges || ListsModified;
        return true;
    }
    m_refusedWrites = 0;
    if (ListsModified || m_unsavedChanges) {
        m_unsavedChanges = false;
        emit listsChanged();
    }
    return true;
}

void TForm7::Button1Click() { close(); }

void TForm7::addEntry(QDialog *dialog)
{
    if (!guarded([dialog] { showModal(dialog); }))
        return;
    ListsModified = true;
}

void TForm7::removeEntry(QListWidget *list)
{
    const int row = selectedIndex(list);
    if (row < 0) {
        showMessage(MsgKind::Warning, QStringLiteral("Bitte markieren Sie den Eintrag, den Sie entfernen wollen."));
        return;
    }
    delete list->takeItem(row);
    list->setCurrentRow(-1);
    ListsModified = true;
}

void TForm7::changeEntry(QListWidget *list, QDialog *dialog)
{
    if (selectedIndex(list) < 0) {
        showMessage(MsgKind::Warning, QStringLiteral("Bitte markieren Sie den Eintrag, den Sie ändern wollen."));
        return;
    }
    if (!guarded([dialog] { showModal(dialog); }))
        return;
    ListsModified = true;
}

// Take out and insert: between neighbours an exchange, at either end a rotation of the list.
void TForm7::moveEntry(QListWidget *list, int step)
{
    const int row = selectedIndex(list);
    if (row < 0) {
        showMessage(MsgKind::Warning, QStringLiteral("Bitte markieren Sie den Eintrag, den Sie bewegen wollen."));
        return;
    }
    int target = row + step;
    if (target < 0)
        target = list->count() - 1;
    else if (target > list->count() - 1)
        target = 0;
    QListWidgetItem *item = list->takeItem(row);
    list->insertItem(target, item);
    list->setCurrentRow(target);
    ListsModified = true;
}

void TForm7::Button2Click() { addEntry(m_addServer); }
void TForm7::Button3Click() { removeEntry(ui->ListBox1); }
void TForm7::Button4Click() { changeEntry(ui->ListBox1, m_changeServer); }
void TForm7::Button5Click() { moveEntry(ui->ListBox1, -1); }
void TForm7::Button6Click() { moveEntry(ui->ListBox1, +1); }
void TForm7::Button7Click() { addEntry(m_addComputer); }
void TForm7::Button8Click() { removeEntry(ui->ListBox2); }
void TForm7::Button9Click() { changeEntry(ui->ListBox2, m_changeComputer); }
void TForm7::Button10Click() { moveEntry(ui->ListBox2, -1); }
void TForm7::Button11Click() { moveEntry(ui->ListBox2, +1); }
