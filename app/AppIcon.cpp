#include "app/AppIcon.h"

QIcon applicationIcon()
{
    static QIcon icon;
    if (!icon.isNull())
        return icon;
    for (int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/resources/icons/quorvel-%1.png").arg(size), QSize(size, size));
    return icon;
}
