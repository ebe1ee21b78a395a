#pragma once
#include <QWidget>

// Shows a window modally and returns its result. A window that is already
// visible cannot be made modal: that raises the uncaught error of the platform.
int showModal(QWidget *window);
