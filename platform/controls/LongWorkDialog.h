#pragma once

#include <QString>
#include <functional>

namespace Vesk {

// Runs long work the way a desktop program should: on a thread of its own, while the user
// interface thread keeps painting. For the first ShowAfterMs user input waits; after that a
// modal QProgressDialog says what is going on and offers Cancel, which calls `cancel`. Closing
// a window meanwhile is refused and brings the dialog up at once: the work is cancelled first.
// Returns once the work is done, rethrowing what it threw. The application object installs it
// as the data layer's long-work runner.
void RunWithProgressDialog(const QString& label, const std::function<void()>& work,
                           const std::function<void()>& cancel);

inline constexpr int ShowAfterMs = 500;

} // namespace Vesk
