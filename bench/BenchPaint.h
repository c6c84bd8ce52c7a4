#pragma once

// Paints the grid showing one record whose first column (right-aligned) holds a short value,
// then one of a thousand characters, then one of ten million, and prints the mean time of a
// repaint of each: a cell is cut where its pixels end, so a long value should cost the same
// whatever its length.
// Returns the process's exit code.
int runPaintBench();
