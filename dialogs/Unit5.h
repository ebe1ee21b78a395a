#pragma once
#include <QDialog>
#include <QPoint>

class QLineEdit;
class QListWidget;
class QPushButton;
namespace Ui { class TForm5; }

// Row of the selected entry of a list box, -1 when nothing is selected.
int selectedRow(const QListWidget *list);

// What the four entry dialogs (TForm5, TForm6, TForm8, TForm9) share: one field,
// "&OK" and "&Abbrechen". They work directly on a list box of the list editor.
class EntryDialog : public QDialog {
    Q_OBJECT
public:
    QLineEdit *Edit1() const { return m_edit; }

    // Every close (OK, "&Abbrechen", close box, Alt+F4) passes here.
    void done(int result) override;

    // The list box of the list editor that this dialog edits (the editor hands it over).
    void setList(QListWidget *list) { m_list = list; }

public slots:
    void Button1Click();
    void Button2Click();

protected:
    enum class Mode { Append, Replace };
    enum class Frame { Tool, Ordinary };
    struct Kind {
        Mode mode;
        Frame frame;
        QPoint position; // designed screen position of the frame
        QString emptyWarning;
    };

    EntryDialog(QWidget *parent, Kind kind);
    // Called by the subclass once its form is set up.
    void setControls(QLineEdit *edit, QPushButton *ok, QPushButton *cancel);
    QListWidget *list() const { return m_list; }

    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormShow();
    void FormClose();

    Kind m_kind;
    QListWidget *m_list = nullptr;
    QLineEdit *m_edit = nullptr;
    QPushButton *m_ok = nullptr;
};

// Adds a server.
class TForm5 : public EntryDialog {
    Q_OBJECT
public:
    explicit TForm5(QWidget *parent = nullptr);
    ~TForm5() override;

private:
    Ui::TForm5 *ui;
};

inline const QString kServerWarning = QStringLiteral("Bitte geben Sie einen gültigen SNTP-/NTP-Server ein!");
inline const QString kComputerWarning = QStringLiteral("Bitte geben Sie einen gültigen PC-Namen ein!");
