#pragma once

#include <QLabel>
#include <QPushButton>

// The standard controls a window is built from are Qt's own.
using TButton = QPushButton;
using TLabel = QLabel;
