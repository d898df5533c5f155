#include "converter_call.h"

#include "settings.h"
#include "texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Refuse(const QString &path, const QString &why)
{
    throw std::runtime_error(
        T(Text::Arbeitsverzeichnis).arg(QDir::toNativeSeparators(path), why).toStdString());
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
        Refuse(path, T(Text::NichtAngelegt) + QString::fromLocal8Bit(strerror(errno)));
    // lstat, not stat: a symbolic link planted under our name must not lead
    // the work files somewhere else.
    struct stat info;
    if (lstat(native.constData(), &info) != 0)
        Refuse(path, T(Text::NichtLesbarVerzeichnis) + QString::fromLocal8Bit(strerror(errno)));
    if (S_ISLNK(info.st_mode))
        Refuse(path, T(Text::SymbolischerLink));
    if (!S_ISDIR(info.st_mode))
        Refuse(path, T(Text::KeinVerzeichnis));
    if (info.st_uid != geteuid())
        Refuse(path, T(Text::AndererBenutzer));
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        Refuse(path, T(Text::FuerAndereZugaenglich));
    return path;
}

QString MakeRunDirectory(const QString &privateDir)
{
    const QDir dir(privateDir);
    const QString ownPrefix = QStringLiteral("run-%1-").arg(getpid());
    for (const QString &name : dir.entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const pid_t owner = static_cast<pid_t>(name.section(QLatin1Char('-'), 1, 1).toLong());
        // kill with no signal only asks whether the process exists.
        if (owner > 0 && !name.startsWith(ownPrefix) && kill(owner, 0) != 0 && errno == ESRCH)
            QDir(dir.filePath(name)).removeRecursively();
    }
    QByteArray pattern = QFile::encodeName(dir.filePath(ownPrefix + QStringLiteral("XXXXXX")));
    if (!mkdtemp(pattern.data()))
        Refuse(privateDir, T(Text::KeinEigenesVerzeichnis) +
                               QString::fromLocal8Bit(strerror(errno)));
    return QFile::decodeName(pattern);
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

Konverter::Konverter(QString program, int timeoutSeconds, QObject *parent)
    : QObject(parent), program_(std::move(program)), timeoutSeconds_(timeoutSeconds)
{
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] { Kill(ConverterOutcome::Status::TimedOut); });
    connect(&process_, &QProcess::finished, this, &Konverter::Ended);
    connect(&process_, &QProcess::errorOccurred, this, &Konverter::Failed);
}

Konverter::~Konverter()
{
    // A converter must not outlive the server that waits for it.
    if (running()) {
        process_.disconnect(this);
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void Konverter::Start(const QString &pclFile, const QString &pdfFile, const QString &title)
{
    killed_ = false;
    if (program_.isEmpty()) {
        QMetaObject::invokeMethod(this, [this] { Report({}); }, Qt::QueuedConnection);
        return;
    }
    const QString argumentFile = pdfFile + QStringLiteral(".arg");
    QFile arguments(argumentFile);
    if (!arguments.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        arguments.write("-S\n-T:" + title.toLatin1() + "\n") < 0 || !arguments.flush())
        throw std::runtime_error(T(Text::NichtSchreibbar)
                                     .arg(argumentFile, arguments.errorString())
                                     .toStdString());
    process_.setProgram(program_);
    // The names as separate arguments, whatever characters they hold; the
    // argument file also keeps the converter's banner out of our log.
    process_.setArguments({pclFile, pdfFile, QStringLiteral("-@:") + argumentFile});
    process_.setStandardInputFile(QProcess::nullDevice());
    // Its banner and log go to our standard error; nothing is left in a pipe
    // that could fill up and stop the converter.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (timeoutSeconds_ > 0)
        timeout_.start(timeoutSeconds_ * 1000);
    process_.start();
}

void Konverter::Cancel()
{
    if (running())
        Kill(ConverterOutcome::Status::Cancelled);
}

void Konverter::Kill(ConverterOutcome::Status why)
{
    killed_ = true;
    killedFor_ = why;
    process_.kill();
}

void Konverter::Ended(int exitCode, QProcess::ExitStatus status)
{
    ConverterOutcome outcome;
    if (killed_)
        outcome.status = killedFor_;
    else if (status == QProcess::CrashExit)
        outcome.status = ConverterOutcome::Status::Crashed;
    else
        outcome = {ConverterOutcome::Status::Finished, exitCode};
    Report(outcome);
}

void Konverter::Failed(QProcess::ProcessError error)
{
    // Only a failed start has no finished signal of its own to follow.
    if (error == QProcess::FailedToStart)
        Report({});
}

void Konverter::Report(const ConverterOutcome &outcome)
{
    timeout_.stop();
    emit finished(outcome);
}
