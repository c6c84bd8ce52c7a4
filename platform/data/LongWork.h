#pragma once

#include "VeskDataExport.h"

#include <QString>
#include <functional>

namespace Vesk {

// What long work does, which decides what closing a window meanwhile does.
enum class LongWorkKind
{
    // Changes data: a close waits until the work is done or the user cancels it.
    Writing,
    // Only reads: nothing is lost by stopping it, so a close cancels it and then goes ahead.
    Reading,
};

// Runs `work`, which may take long, and returns once it is done, rethrowing what it threw. A
// runner may run it on another thread and keep the user interface going meanwhile, with a way
// for the user to stop it: `cancel` is then called (on the calling thread) and must make
// `work` end soon. Without a runner the work runs right here.
using LongWorkRunner = std::function<void(const QString& label, const std::function<void()>& work,
                                          const std::function<void()>& cancel, LongWorkKind kind)>;

// Installs the runner every later RunLongWork uses; an empty one runs work in place.
VESK_DATA_EXPORT void SetLongWorkRunner(LongWorkRunner runner);
VESK_DATA_EXPORT void RunLongWork(const QString& label, const std::function<void()>& work,
                                  const std::function<void()>& cancel,
                                  LongWorkKind kind = LongWorkKind::Writing);

} // namespace Vesk
