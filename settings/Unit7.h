#pragma once
#include <QDialog>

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
    bool ListsModified = false;
    // Refused writes since the window was shown; the second one lets the window close unsaved.
    int m_refusedWrites = 0;
    // Changes that were closed away unsaved: the next successful write still has to reload the main window.
    bool m_unsavedChanges = false;
};
