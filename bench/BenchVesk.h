#pragma once

#include "BenchContender.h"

// TVeskDBGrid over its dataset on table main of `source`, with the demo window's grid geometry,
// columns and options: opening, the exact count, Ctrl+End, the wheel, then selecting and
// deleting as the user does (a confirmed Ctrl+Del).
// rows < 0: a file of unknown size, read-only (an Access file): the count is whatever comes in,
// and nothing is deleted.
Figures runVesk(const Source& source, qint64 rows);
