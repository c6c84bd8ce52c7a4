#pragma once

// Makes a file or a folder unwritable for as long as the object lives. Root, under whom the
// tests usually run, passes every permission check, and only the immutable attribute
// (`chattr +i`) stops it; any other user is stopped by taking the write permissions away. A
// folder so marked takes no new files, a journal among them.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <unistd.h>
#include <utility>

class ImmutableFile
{
public:
    explicit ImmutableFile(QString path) : m_path(std::move(path))
    {
        if (geteuid() != 0) {
            m_permissions = QFile::permissions(m_path);
            constexpr auto write =
                QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther;
            if (!QFile::setPermissions(m_path, m_permissions & ~write))
                m_error = QStringLiteral("cannot take the write permissions of %1").arg(m_path);
        } else {
            m_error = chattr(QStringLiteral("+i"));
        }
        m_made = m_error.isEmpty();
    }
    ~ImmutableFile() { release(); }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    // Why the attribute could not be set (chattr missing, a file system without it, no
    // privilege), or empty when it is set.
    const QString& error() const { return m_error; }

    // Makes the file writable again before the object goes.
    void release()
    {
        if (m_made && geteuid() != 0)
            QFile::setPermissions(m_path, m_permissions);
        else if (m_made)
            chattr(QStringLiteral("-i"));
        m_made = false;
    }

private:
    QString chattr(const QString& change) const
    {
        QProcess process;
        process.start(QStringLiteral("chattr"), {change, m_path});
        if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            const QString said = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
            return QStringLiteral("chattr %1 %2: %3")
                .arg(change, m_path, said.isEmpty() ? process.errorString() : said);
        }
        return {};
    }

    QString m_path;
    QString m_error;
    QFile::Permissions m_permissions;
    bool m_made = false;
};
