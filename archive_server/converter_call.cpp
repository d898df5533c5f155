#include "converter_call.h"

#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Refuse(const QString &path, const QString &why)
{
    throw std::runtime_error(
        QStringLiteral("Arbeitsverzeichnis %1 %2").arg(QDir::toNativeSeparators(path), why).toStdString());
}

// The user's login name, or the user number when it has none; never with a
// path separator in it.
QString UserName()
{
    const uid_t uid = geteuid();
    const passwd *entry = getpwuid(uid);
    QString name = entry && entry->pw_name && *entry->pw_name ? QString::fromLocal8Bit(entry->pw_name)
                                                              : QString::number(uid);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name;
}

}  // namespace

QString TempDirectory()
{
    for (const char *variable : {"temp", "TMPDIR"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("/tmp");
}

QString PrepareWorkDirectory(const QString &base)
{
    const QString path = QDir::cleanPath(base + QStringLiteral("/tolvane-") + UserName());
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        Refuse(path, QStringLiteral("kann nicht angelegt werden: ") + QString::fromLocal8Bit(strerror(errno)));
    // lstat, not stat: a symbolic link planted under our name must not lead
    // the work files somewhere else.
    struct stat info;
    if (lstat(native.constData(), &info) != 0)
        Refuse(path, QStringLiteral("ist nicht lesbar: ") + QString::fromLocal8Bit(strerror(errno)));
    if (S_ISLNK(info.st_mode))
        Refuse(path, QStringLiteral("ist ein symbolischer Link"));
    if (!S_ISDIR(info.st_mode))
        Refuse(path, QStringLiteral("ist kein Verzeichnis"));
    if (info.st_uid != geteuid())
        Refuse(path, QStringLiteral("gehört einem anderen Benutzer"));
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        Refuse(path, QStringLiteral("ist für andere Benutzer zugänglich"));
    return path;
}

QString FindKestran()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString candidates[] = {
        qEnvironmentVariable("TOLVANE_KESTRAN32"),
        ReadKestranPath(),
        appDir + QStringLiteral("/kestran32"),
        appDir + QStringLiteral("/../converter/kestran32"),
    };
    QString first;
    for (const QString &candidate : candidates) {
        if (candidate.isEmpty())
            continue;
        if (first.isEmpty())
            first = candidate;
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return first;
}

KestranProcess::KestranProcess(QString program, std::function<bool()> keepWaiting)
    : program_(std::move(program)), keepWaiting_(std::move(keepWaiting))
{
}

ConverterOutcome KestranProcess::Run(const QString &pclFile, const QString &pdfFile)
{
    ConverterOutcome outcome;
    if (program_.isEmpty())
        return outcome;
    QProcess process;
    process.setProgram(program_);
    // The two names as two arguments, whatever characters they hold.
    process.setArguments({pclFile, pdfFile});
    process.setStandardInputFile(QProcess::nullDevice());
    // Its banner and log go to our standard error; nothing is left in a pipe
    // that could fill up and stop the converter.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForStarted(-1))
        return outcome;
    // No time-out: a long job is waited for; the window stays usable, and
    // ending the program stops the wait.
    while (!process.waitForFinished(100) && process.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents();
        if (keepWaiting_ && !keepWaiting_()) {
            process.kill();
            process.waitForFinished(-1);
            outcome.status = ConverterOutcome::Status::Cancelled;
            return outcome;
        }
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        outcome.status = ConverterOutcome::Status::Crashed;
        return outcome;
    }
    outcome.status = ConverterOutcome::Status::Finished;
    outcome.exitCode = process.exitCode();
    return outcome;
}
