#pragma once

#include "LongWork.h"

#include <QString>
#include <functional>

namespace Vesk {

// Runs long work the way a desktop program should: on a thread of its own, while the user
// interface thread keeps painting. For the first ShowAfterMs user input waits; after that a
// modal QProgressDialog says what is going on and offers Cancel, which calls `cancel`. Closing
// a window meanwhile is refused while work of the kind Writing runs, and brings the dialog up
// at once: the work is cancelled first. Work of the kind Reading is cancelled by the close
// instead, and the window closes once the work has ended and its caller has returned to the
// event loop. Returns once the work is done, rethrowing what it threw. The application object
// installs it as the data layer's long-work runner.
void RunWithProgressDialog(const QString& label, const std::function<void()>& work,
                           const std::function<void()>& cancel,
                           LongWorkKind kind = LongWorkKind::Writing);

inline constexpr int ShowAfterMs = 500;

} // namespace Vesk
