#pragma once

#include "BenchContender.h"

// The peer: QSqlTableModel + QTableView on table main of `source` (QSQLITE, or QPSQL on the
// server), doing what the grid does the way such a view can: fetching every row to reach the
// last, moving its current row by the notch's rows, deleting row by row.
Figures runQSqlTableModel(const Source& source, qint64 rows);
