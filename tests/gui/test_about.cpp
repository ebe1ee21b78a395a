// The About window: its links, its closing and a layout that holds every text.
#include "support/GuiFixture.h"

#include "app/AppFont.h"

#include "about/Maker.h"
#include "about/Unit2.h"
#include "app/Forms.h"
#include "app/Unit1.h"
#include "platform/Errors.h"
#include "platform/Modal.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

class AboutWindowTest : public GuiFixture {
protected:
    QLabel *label(const char *name) const { return Form2->findChild<QLabel *>(QString::fromLatin1(name)); }
    QPushButton *okButton() const { return Form2->findChild<QPushButton *>(QStringLiteral("Button1")); }
    static QString mailLink() { return QStringLiteral("mailto:") + QString::fromUtf8(maker::Email); }
};

TEST_F(AboutWindowTest, LinksOpenTheirAddressesAndEnterCloses)
{
    createWindows();
    bool checked = false;
    whenIdle([&] {
        ASSERT_TRUE(Form2->isVisible());
        ASSERT_TRUE(Form2->isModal());
        // Plain texts, the picture and the frame do nothing.
        for (const char *name : {"Label1", "Label2", "Label3", "Label6", "Label7", "Label8", "Label9", "Image1"})
            QTest::mouseClick(label(name), Qt::LeftButton);
        QTest::mouseClick(Form2->findChild<QFrame *>(QStringLiteral("Bevel1")), Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_TRUE(openedAddresses.isEmpty());

        QTest::mouseClick(label("Label4"), Qt::LeftButton);
        EXPECT_TRUE(Form2->isVisible());
        QTest::mouseClick(label("Label5"), Qt::LeftButton);
        EXPECT_TRUE(Form2->isVisible());
        // Only the left button follows a link.
        QTest::mouseClick(label("Label5"), Qt::RightButton);
        EXPECT_EQ(openedAddresses, QStringList({mailLink(), QString::fromUtf8(maker::Homepage)}));
        checked = true;
        QTest::keyClick(Form2, Qt::Key_Return);
        if (Form2->isVisible()) // never leave the modal loop running
            Form2->hide();
    });
    // The main menu's way in: "&Über".
    QAction *about = Form1->findChild<QAction *>(QStringLiteral("ber1"));
    ASSERT_NE(about, nullptr);
    about->trigger();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_TRUE(messages.empty());
}

TEST_F(AboutWindowTest, OkAndTheCloseBoxCloseItAndItOpensAgainUnchanged)
{
    createWindows();
    auto texts = [&] {
        QStringList out;
        for (QLabel *l : Form2->findChildren<QLabel *>())
            out << l->objectName() + QLatin1Char('=') + l->text();
        return out;
    };
    const QStringList before = texts();
    for (int way = 0; way < 2; ++way) {
        whenIdle([&] {
            if (way == 0)
                QTest::mouseClick(okButton(), Qt::LeftButton);
            else
                Form2->close();
            if (Form2->isVisible())
                Form2->hide();
        });
        EXPECT_TRUE(guarded([] { showModal(Form2); }));
        EXPECT_FALSE(Form2->isVisible());
        EXPECT_EQ(texts(), before);
    }
}

TEST_F(AboutWindowTest, ContentAndTheVersionLineAgreeWithTheProgramVersion)
{
    createWindows();
    EXPECT_EQ(Form2->windowTitle(), QStringLiteral("Über"));
    EXPECT_EQ(label("Label1")->text(), QStringLiteral("Quorvel Version 2.2   Build #129"));
    EXPECT_EQ(label("Label1")->text(), QStringLiteral("Quorvel Version %1.%2   Build #%3")
                                           .arg(QUORVEL_VERSION_MAJOR)
                                           .arg(QUORVEL_VERSION_MINOR)
                                           .arg(QUORVEL_VERSION_BUILD));
    // Free software under the GPL, which the notice below says: no rights reserved.
    EXPECT_EQ(label("Label3")->text(), QString::fromUtf8("Sie dürfen Quorvel weitergeben und verändern."));
    EXPECT_TRUE(label("Label6")->text().contains(QStringLiteral("GNU General Public License")));
    EXPECT_EQ(label("Label4")->text(), QString::fromUtf8(maker::Email));
    EXPECT_EQ(label("Label5")->text(), QString::fromUtf8(maker::HomepageHost));
    EXPECT_TRUE(QString::fromUtf8(maker::Homepage).contains(QString::fromUtf8(maker::HomepageHost)));
    EXPECT_EQ(label("Label8")->text(), QStringLiteral("eMail:"));
    EXPECT_EQ(label("Label9")->text(), QStringLiteral("Homepage:"));
    EXPECT_FALSE(label("Image1")->pixmap().isNull());
    for (const char *name : {"Label4", "Label5"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(label(name)->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_TRUE(label(name)->font().underline());
        EXPECT_EQ(label(name)->palette().color(QPalette::WindowText), QColor(0x00, 0x54, 0xE3));
    }
    // OK is the default; besides it only the two links take the focus, from the keyboard.
    EXPECT_TRUE(okButton()->isDefault());
    for (QWidget *w : Form2->findChildren<QWidget *>()) {
        if (w != okButton() && w != label("Label4") && w != label("Label5")) {
            EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->objectName().toStdString();
        }
    }
}

// The links are reached with Tab from OK, which has the focus at the opening, and
// followed with Enter or Space; the window stays open. A screen reader sees links it
// can press.
TEST_F(AboutWindowTest, TheLinksAreReachedWithTabAndFollowedWithEnterOrSpace)
{
    createWindows();
    bool checked = false;
    whenIdle([&] {
        Form2->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
        EXPECT_EQ(QApplication::focusWidget(), okButton());
        struct Step {
            const char *link;
            Qt::Key key;
            QString address;
        };
        const Step steps[] = {
            {"Label4", Qt::Key_Return, mailLink()},
            {"Label5", Qt::Key_Space, QString::fromUtf8(maker::Homepage)},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.link);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), label(step.link));
            openedAddresses.clear();
            QTest::keyClick(label(step.link), step.key);
            EXPECT_EQ(openedAddresses, QStringList{step.address});
            EXPECT_TRUE(Form2->isVisible());

            QAccessibleInterface *link = QAccessible::queryAccessibleInterface(label(step.link));
            ASSERT_NE(link, nullptr);
            EXPECT_EQ(link->role(), QAccessible::Link);
            EXPECT_TRUE(link->state().focusable);
            ASSERT_NE(link->actionInterface(), nullptr);
            openedAddresses.clear();
            link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            EXPECT_EQ(openedAddresses, QStringList{step.address});
        }
        // Round to OK again: Enter closes.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), okButton());
        checked = true;
        QTest::keyClick(okButton(), Qt::Key_Return);
        if (Form2->isVisible()) // never leave the modal loop running
            Form2->hide();
    });
    Form1->findChild<QAction *>(QStringLiteral("ber1"))->trigger();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(Form2->isVisible());
}

TEST_F(AboutWindowTest, EveryTextStaysWholeInTheWindow)
{
    const QFont oldFont = QApplication::font();
    // The program's own font, and the plain desktop face it falls back to.
    for (const QFont &font : {dialogFont(), QFont(QStringLiteral("Sans Serif"), 8)}) {
        SCOPED_TRACE(font.toString().toStdString());
        QApplication::setFont(font);
        createWindows();
        EXPECT_EQ(Form2->size(), QSize(346, 165));
        EXPECT_EQ(Form2->pos(), QPoint(673, 353));
        EXPECT_TRUE(Form2->windowFlags().testFlag(Qt::Tool));
        const QList<QLabel *> labels = Form2->findChildren<QLabel *>();
        for (QLabel *l : labels) {
            if (l->text().isEmpty())
                continue; // the picture
            SCOPED_TRACE(l->objectName().toStdString());
            EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text()));
            EXPECT_GE(l->height(), l->fontMetrics().height());
            EXPECT_TRUE(Form2->rect().contains(l->geometry()));
            for (QLabel *other : labels) {
                if (other != l && !other->text().isEmpty()) {
                    EXPECT_FALSE(l->geometry().intersects(other->geometry())) << other->objectName().toStdString();
                }
            }
            EXPECT_FALSE(l->geometry().intersects(okButton()->geometry()));
        }
        destroyForms();
    }
    QApplication::setFont(oldFont);
}

} // namespace
