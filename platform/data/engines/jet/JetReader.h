#pragma once

#include "FrameWriter.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

#include <mdbtools.h>

namespace Vesk::Jet {

struct ReaderReply
{
    QByteArray frames;
    // Why the frames may end early: how the reader process ended.
    std::string ending;
    // What libmdb printed meanwhile.
    QString diagnostics;
};

// Runs `work` on the database in a child process of its own and collects what it sends. The
// child shares nothing with this process that it could damage: whatever a malformed file makes
// libmdb do, it can only end the child, and that shows here as frames cut short.
ReaderReply runReader(const QByteArray& path,
                      const std::function<void(MdbHandle*, FrameWriter&)>& work);

// Checks what libmdb printed while a read went through: reading past the end of the file means
// the file is truncated, whatever else came back; anything else it said is passed on.
void reviewDiagnostics(const QString& path, const QString& diagnostics);

} // namespace Vesk::Jet
