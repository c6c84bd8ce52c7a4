/*
 * Keeps one process-wide runner in a function-local static, which SetLongWorkRunner replaces and
 * RunLongWork hands each job to, running the work inline while none is set.
 */
#include "LongWork.h"

namespace Vesk {

namespace {

LongWorkRunner& installedRunner()
{
    static LongWorkRunner runner;
    return runner;
}

} // namespace

void SetLongWorkRunner(LongWorkRunner runner)
{
    installedRunner() = std::move(runner);
}

void RunLongWork(const QString& label, const std::function<void()>& work,
                 const std::function<void()>& cancel, LongWorkKind kind)
{
    if (const LongWorkRunner& runner = installedRunner())
        runner(label, work, cancel, kind);
    else
        work();
}

} // namespace Vesk
