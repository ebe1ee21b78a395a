#pragma once
#include <QDialog>

class EntryDialog;
class QListWidget;
namespace Ui { class TForm7; }

// The list editor: its two list boxes are the working copies of the server and
// network-PC lists for the whole run; every close writes both to the settings file.
class TForm7 : public QDialog {
    Q_OBJECT
public:
    explicit TForm7(QWidget *parent = nullptr);
    ~TForm7() override;

    // The entry dialogs work directly on these.
    QListWidget *ListBox1() const; // servers
    QListWidget *ListBox2() const; // network PCs

    // The four entry dialogs that the buttons open, each handed the list box it edits.
    // They are made after this window, so they come once all exist.
    void setEntryDialogs(EntryDialog *addServer, EntryDialog *changeServer, EntryDialog *addComputer,
                         EntryDialog *changeComputer);

    bool listsModified() const { return ListsModified; }

    // Row of the selected entry, -1 when nothing is selected.
    static int selectedIndex(const QListWidget *list);

    // Closing: writes both lists; a refused write keeps the window open (see FormClose).
    void done(int result) override;

public slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Button11Click();

signals:
    // A close wrote lists that were changed (also changes closed away unsaved before):
    // the main window's lists are to be loaded again.
    void listsChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    bool FormClose();

    void addEntry(QDialog *dialog);
    void removeEntry(QListWidget *list);
    void changeEntry(QListWidget *list, QDialog *dialog);
    void moveEntry(QListWidget *list, int step);

    Ui::TForm7 *ui;
    EntryDialog *m_addServer = nullptr;
    EntryDialog *m_changeServer = nullptr;
    EntryDialog *m_addComputer = nullptr;
    EntryDialog *m_changeComputer = nullptr;
    bool ListsModified = false;
    // Refused writes since the window was shown; the second one lets the window close unsaved.
    int m_refusedWrites = 0;
    // Changes that were closed away unsaved: the next successful write still has to reload the main window.
    bool m_unsavedChanges = false;
};
