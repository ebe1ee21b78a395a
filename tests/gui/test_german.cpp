// Qt's own texts are German like the rest of the interface, whatever the locale.
#include "support/GuiFixture.h"

#include "app/Forms.h"
#include "app/Unit1.h"
#include "platform/GermanQt.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QTranslator>
#include <memory>

namespace {

class GermanQtTexts : public GuiFixture {
protected:
    void TearDown() override
    {
        for (QTranslator *translator : qApp->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        QLocale::setDefault(m_locale);
        GuiFixture::TearDown();
    }

    QLocale m_locale;
};

TEST_F(GermanQtTexts, MenuShortcutsAndTheFieldsContextMenu)
{
    // An English desktop: the texts must not depend on it.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(loadGermanQtTexts()) << "qtbase_de.qm missing (Debian: qt6-translations-l10n)";
    createWindows();

    auto *lists = Form1->findChild<QAction *>(QStringLiteral("Listenbearbeiten1"));
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(lists->shortcut().toString(QKeySequence::NativeText), QStringLiteral("Strg+L"));

    const std::unique_ptr<QMenu> menu(Form1->sntext()->lineEdit()->createStandardContextMenu());
    QStringList entries;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            entries << action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
    }
    for (const char *expected : {"Rückgängig", "Ausschneiden", "Einfügen", "Alles auswählen"})
        EXPECT_TRUE(entries.contains(QString::fromUtf8(expected))) << expected << " not in: "
                                                                   << entries.join(QStringLiteral(", ")).toStdString();
}

} // namespace
