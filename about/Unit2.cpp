#include "about/Unit2.h"
#include "ui_Unit2.h"

#include "about/Maker.h"
#include "platform/Accessible.h"
#include "platform/OpenUrl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>

namespace {
const QColor kLinkColour(0x00, 0x54, 0xE3);
} // namespace

TForm2::TForm2(QWidget *parent) : QDialog(parent), ui(new Ui::TForm2)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(346, 165);
    move(673, 353);

    ui->Label2->setText(QString::fromUtf8(maker::Rights));
    ui->Label3->setText(QString::fromUtf8(maker::Permission));
    ui->Label4->setText(QString::fromUtf8(maker::Email));
    ui->Label5->setText(QString::fromUtf8(maker::HomepageHost));
    ui->Label6->setText(QString::fromUtf8(maker::Notice1));
    ui->Label7->setText(QString::fromUtf8(maker::Notice2));
    for (QLabel *link : {ui->Label4, ui->Label5}) {
        QPalette palette = link->palette();
        palette.setColor(QPalette::WindowText, kLinkColour);
        link->setPalette(palette);
    }
    ui->Image1->setPixmap(QPixmap(QStringLiteral(":/resources/icons/quorvel-32.png")));
    fitToFont();

    // The links are reached with Tab after OK and followed with Enter or Space; the window
    // still opens with OK in focus, so Enter alone closes it.
    for (QLabel *link : {ui->Label4, ui->Label5}) {
        readAsLink(link);
        link->setFocusPolicy(Qt::TabFocus);
    }
    ui->Label4->setAccessibleDescription(QStringLiteral("E-Mail schreiben"));
    ui->Label5->setAccessibleDescription(QStringLiteral("Homepage öffnen"));
    setTabOrder(ui->Button1, ui->Label4);
    setTabOrder(ui->Label4, ui->Label5);
    ui->Button1->setFocus();

    ui->Label4->installEventFilter(this);
    ui->Label5->installEventFilter(this);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
}

TForm2::~TForm2() { delete ui; }

// The desktop font may be wider than the one the layout was drawn for: labels
// take their text's width from their designed place, and the contact line is
// split in two rows when the window cannot hold it in one.
void TForm2::fitToFont()
{
    for (QLabel *label : {ui->Label1, ui->Label2, ui->Label3, ui->Label6, ui->Label7, ui->Label8, ui->Label9})
        label->resize(qMax(label->width(), label->sizeHint().width()), qMax(label->height(), label->sizeHint().height()));
    // A link reacts only where its text is.
    for (QLabel *link : {ui->Label4, ui->Label5})
        link->resize(link->sizeHint().width(), qMax(link->height(), link->sizeHint().height()));

    auto right = [](const QWidget *w) { return w->x() + w->width(); };
    ui->Label4->move(qMax(ui->Label4->x(), right(ui->Label8) + 4), ui->Label4->y());
    ui->Label9->move(qMax(ui->Label9->x(), right(ui->Label4) + 8), ui->Label9->y());
    ui->Label5->move(qMax(ui->Label5->x(), right(ui->Label9) + 3), ui->Label5->y());
    if (right(ui->Label5) <= width() - 8)
        return;

    // Two rows between the rights lines and the notice.
    const int row1 = ui->Bevel1->y() + ui->Bevel1->height() + 4;
    const int row2 = row1 + ui->Label4->height() + 1;
    const int linkX = 16 + qMax(ui->Label8->width(), ui->Label9->width()) + 4;
    ui->Label8->move(16, row1);
    ui->Label4->move(linkX, row1);
    ui->Label9->move(16, row2);
    ui->Label5->move(linkX, row2);
    const int notice = qMax(ui->Label6->y(), row2 + ui->Label5->height() + 3);
    ui->Label7->move(ui->Label7->x(), notice + (ui->Label7->y() - ui->Label6->y()));
    ui->Label6->move(ui->Label6->x(), notice);
}

bool TForm2::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && (watched == ui->Label4 || watched == ui->Label5)) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            if (watched == ui->Label4)
                Label4Click();
            else
                Label5Click();
            return true;
        }
    } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        // A label draws no focus of its own: the focused link is shown as selected.
        if (auto *link = qobject_cast<QLabel *>(watched); link && (link == ui->Label4 || link == ui->Label5))
            showLinkFocus(link, event->type() == QEvent::FocusIn);
    } else if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *label = qobject_cast<QWidget *>(watched);
        if (mouse->button() == Qt::LeftButton && label && label->rect().contains(mouse->position().toPoint())) {
            if (watched == ui->Label4)
                Label4Click();
            else if (watched == ui->Label5)
                Label5Click();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm2::showLinkFocus(QLabel *link, bool focused)
{
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, focused ? palette.color(QPalette::HighlightedText) : kLinkColour);
    palette.setColor(QPalette::Window, palette.color(QPalette::Highlight));
    link->setPalette(palette);
    link->setAutoFillBackground(focused);
}

void TForm2::Label4Click() { openAddress(QStringLiteral("mailto:") + QString::fromUtf8(maker::Email)); }

void TForm2::Label5Click() { openAddress(QString::fromUtf8(maker::Homepage)); }

void TForm2::Button1Click() { accept(); }
