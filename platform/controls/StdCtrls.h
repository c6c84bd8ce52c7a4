#pragma once

#include <QLabel>
#include <QPushButton>

namespace Vesk {

// The standard controls a window is built from are Qt's own.
using TButton = QPushButton;
using TLabel = QLabel;

} // namespace Vesk
