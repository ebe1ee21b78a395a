#pragma once
#include <QIcon>

// The application icon in every size we draw.
QIcon applicationIcon();
