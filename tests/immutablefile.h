#pragma once

// Makes a file or a folder unwritable for as long as the object lives, also for root, under
// whom the tests run and who passes every permission check: the immutable attribute
// (`chattr +i`) stops root too. A folder so marked takes no new files, a journal among them.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <utility>

class ImmutableFile
{
public:
    explicit ImmutableFile(QString path) : m_path(std::move(path))
    {
        m_error = chattr(QStringLiteral("+i"));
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
        if (m_made)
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
    bool m_made = false;
};
