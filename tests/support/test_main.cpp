// Test runner: the GUI tests need an application object; no test shows a real window.
#include "sntp/LoadNts.h"
#include "sntp/NtsModule.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QApplication app(argc, argv);
    // The NTS client linked into this test program, not the module beside the program.
    useLinkedNtsClient(&quorvel_nts_module);
    return RUN_ALL_TESTS();
}
