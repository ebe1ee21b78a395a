/*
 * Runs the dialogs that append an entry to a list or replace the selected one, as m_kind decides.
 * A derived class builds its controls, hands them to setControls, and supplies the target through
 * list(). OK cleans the text, then either warns and stays open or changes the list widget and
 * closes. Closing passes through done(), which prepares the field for the next showing.
 */
#include "dialogs/Unit5.h"
#include "ui_Unit5.h"

#include "platform/Message.h"
#include "settings/Lists.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

// Gives -1 when nothing is selected, so callers must test the row before they use item().
int selectedRow(const QListWidget *list)
{
    const QList<QListWidgetItem *> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.first());
}

EntryDialog::EntryDialog(QWidget *parent, Kind kind) : QDialog(parent), m_kind(std::move(kind)) {}

void EntryDialog::setControls(QLineEdit *edit, QPushButton *ok, QPushButton *cancel)
{
    m_edit = edit;
    m_ok = ok;
    if (m_kind.frame == Frame::Tool) {
        setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        // Freezes the size the form has now, which is why setControls must run after setupUi().
        setFixedSize(size());
    } else {
        setWindowFlags(Qt::Window);
    }
    move(m_kind.position);
    m_edit->installEventFilter(this);
    connect(ok, &QPushButton::clicked, this, &EntryDialog::Button1Click);
    connect(cancel, &QPushButton::clicked, this, &EntryDialog::Button2Click);
}

void EntryDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only a showing by the program fills the field; a restore by the window system must not
    // overwrite what was typed meanwhile.
    if (!event->spontaneous())
        FormShow();
}

void EntryDialog::FormShow()
{
    if (m_kind.mode == Mode::Replace) {
        QListWidget *entries = list();
        const int row = selectedRow(entries);
        if (row >= 0)
            m_edit->setText(entries->item(row)->text());
    }
    m_edit->setFocus();
    // Typing replaces what the field shows.
    m_edit->selectAll();
}

bool EntryDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit) {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            // Enter runs OK exactly once and never reaches the field or the dialog.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                m_ok->click();
                return true;
            }
        } else if (event->type() == QEvent::FocusIn) {
            // The field selects its whole text whenever focus moves into it, except by a click.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // Coming back from another window has the reason ActiveWindowFocusReason, which is not
            // listed, so cursor and selection stay as they were.
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                || reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason)
                m_edit->selectAll();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void EntryDialog::keyPressEvent(QKeyEvent *event)
{
    // "&Abbrechen" is not bound to Escape: Escape does nothing.
    if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void EntryDialog::Button1Click()
{
    // A pasted line break must never reach the settings file.
    const QString text = cleanEntry(m_edit->text());
    // Tested after cleaning, so input of which cleanEntry leaves nothing gets the warning too.
    if (text.isEmpty()) {
        showMessage(MsgKind::Warning, m_kind.emptyWarning);
        m_edit->setFocus();
        return;
    }
    QListWidget *entries = list();
    if (m_kind.mode == Mode::Append) {
        entries->addItem(text);
    } else {
        // The selection is read again at OK, not remembered from the showing. Without one, row is
        // -1 and the list stays unchanged.
        const int row = selectedRow(entries);
        if (row >= 0)
            entries->item(row)->setText(text);
    }
    // QDialog turns close() into a reject, so the result is Rejected even after OK; callers cannot
    // tell from it whether an entry was taken.
    close();
}

void EntryDialog::Button2Click() { close(); }

void EntryDialog::done(int result)
{
    FormClose();
    QDialog::done(result);
}

// The add dialogs open empty because every close empties the field.
void EntryDialog::FormClose()
{
    // A replace dialog can keep its text, since FormShow loads the selected entry over it.
    if (m_kind.mode == Mode::Append)
        m_edit->clear();
}

TForm5::TForm5(QWidget *parent)
    : EntryDialog(parent, {Mode::Append, Frame::Tool, QPoint(297, 240), kServerWarning}), ui(new Ui::TForm5)
{
    // The base constructor only stores the kind; the controls exist from here on, so setControls
    // can follow only now.
    ui->setupUi(this);
    setControls(ui->Edit1, ui->Button1, ui->Button2);
}

TForm5::~TForm5() { delete ui; }
