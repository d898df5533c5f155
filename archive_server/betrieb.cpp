#include "betrieb.h"

#include "settings.h"
#include "sicherung_lauf.h"
#include "texts.h"
#include "zyklus.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

DataFolderLock::~DataFolderLock()
{
    if (fd_ >= 0)
        close(fd_);
}

bool DataFolderLock::Take(const QString &dataDir, QString *why)
{
    const QString path = QDir(dataDir).filePath(QLatin1String(kFileName));
    QDir().mkpath(dataDir);
    const int fd = open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = T(Text::SperreFehlt).arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) != 0) {
        struct flock holder = whole;
        const bool known = fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
        *why = T(Text::DatenordnerBelegt).arg(dataDir, known ? QString::number(holder.l_pid) : QStringLiteral("?"));
        close(fd);
        return false;
    }
    // The process number in the file is for the operator; the lock itself
    // is what counts, and it is held even when the number cannot be written.
    const QByteArray pid = QByteArray::number(static_cast<qint64>(getpid())) + '\n';
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
    }
    fd_ = fd;
    return true;
}

namespace {

int endPipe[2] = {-1, -1};

void OnEndSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; a full pipe already carries a request.
    [[maybe_unused]] const ssize_t written = write(endPipe[1], &byte, 1);
}

}  // namespace

EndRequest::EndRequest(QObject *parent) : QObject(parent)
{
    if (endPipe[0] < 0 && pipe2(endPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(endPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (read(endPipe[0], bytes, sizeof bytes) > 0) {
        }
        emit requested();
    });
    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

EndRequest::~EndRequest()
{
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}

namespace {

// The daily backup without windows: its lines go to the log, marked as the
// backup's.
SicherungUi ServiceBackupUi(UserMessages &messages)
{
    SicherungUi ui;
    ui.Meldung = [&messages](const QString &text) {
        messages.Report(LogLevel::Info, text, T(Text::SicherungKontext));
    };
    ui.Fortschritt = [](const QString &) {};
    ui.ListeLeeren = [] {};
    ui.Fehler = [&messages](const QString &text) {
        messages.Report(LogLevel::Error, text, T(Text::SicherungKontext));
    };
    return ui;
}

}  // namespace

int RunService(int &argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LogMessages messages;
    messages.log().SetStandardError(true);
    const BackendConfig config = ReadBackendConfig();
    DataFolderLock lock;
    QString why;
    if (config.kind == BackendConfig::Kind::Sqlite && !lock.Take(config.dataDir, &why)) {
        messages.Show(why, MessageIcon::Critical, QString());
        return 3;
    }
    ArchivServer server([config] { return MakeSqlFactory(config); }, messages);
    try {
        if (server.Start(ReadServerSettings()) != ArchivServer::StartResult::Running)
            return 1;
    } catch (const std::exception &error) {
        messages.Show(T(Text::StartFehlgeschlagen) + QString::fromUtf8(error.what()), MessageIcon::Critical,
                      QString());
        return 1;
    }
    messages.log().SetDirectory([&server] { return server.state.logpath; });

    Zyklus zyklus(server);
    zyklus.SetAktiv(true);
    zyklus.SetDvdErstellen(true);
    SicherungsLauf sicherung(server.state, ServiceBackupUi(messages));
    QObject::connect(&zyklus, &Zyklus::backupDue, [&] {
        if (sicherung.AutomaticStartAllowed())
            sicherung.Start(true, server.ArchivVerbinder());
    });
    // What ends the windowed program (the directory file cannot be written)
    // is logged here; the run is tried again after its pause.
    QObject::connect(&sicherung, &SicherungsLauf::Beendet, [&] {
        if (const std::exception_ptr failure = sicherung.failure()) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &error) {
                messages.Report(LogLevel::Error, QString::fromUtf8(error.what()), T(Text::SicherungKontext));
            }
        }
    });
    EndRequest end;
    QObject::connect(&end, &EndRequest::requested, &zyklus, &Zyklus::Stop);
    QObject::connect(&zyklus, &Zyklus::stopped, &app, [&] {
        sicherung.Stop();
        server.Shutdown();
        messages.Report(LogLevel::Info, T(Text::DienstBeendet), QString());
        QCoreApplication::exit(0);
    }, Qt::QueuedConnection);
    zyklus.timer()->start();
    messages.Report(LogLevel::Info, T(Text::DienstGestartet), QString());
    return app.exec();
}
