#include "zyklus.h"

#include "settings.h"
#include "texts.h"

#include <QDir>

Zyklus::Zyklus(ArchivServer &server, QObject *parent) : QObject(parent), server_(server)
{
    timer_.setObjectName(QStringLiteral("Timer1"));
    timer_.setInterval(kBusyInterval);
    connect(&timer_, &QTimer::timeout, this, &Zyklus::Tick);
}

Zyklus::~Zyklus()
{
    delete transfer_.data();
    if (!workDir_.isEmpty())
        QDir(workDir_).removeRecursively();
}

void Zyklus::Tick()
{
    if (stopping_)
        return;
    if (!busy())
        emit betweenTransfers();
    const QDateTime now = QDateTime::currentDateTime();
    const RunState &state = server_.state;
    if (BackupDue(now.time(), now.date(), state.backuptime, state.lastbackup, dvdErstellen_))
        emit backupDue();
    if (stopping_ || busy())
        return;
    if (!aktiv_) {
        timer_.setInterval(kIdleInterval);
        // The counts stay current while transfers are off.
        if (!outage_) {
            try {
                Count(now, false);
            } catch (const DbError &error) {
                DatabaseFailed(error.source() + QStringLiteral(": ") + error.description(), now);
            }
        }
        return;
    }
    timer_.setInterval(kBusyInterval);
    if (Paused(now) || !Reconnect(now) || !PrepareWork(now))
        return;
    QString id;
    try {
        id = queue_->NextWaitingId(now);
        Count(now, false);
    } catch (const DbError &error) {
        DatabaseFailed(error.source() + QStringLiteral(": ") + error.description(), now);
        return;
    }
    if (!id.isEmpty())
        StartTransfer(id);
}

void Zyklus::Stop()
{
    stopping_ = true;
    timer_.stop();
    if (!busy()) {
        emit stopped();
        return;
    }
    transfer_->Cancel();
}

void Zyklus::Pause(const QDateTime &now, const QString &why)
{
    pauseSeconds_ = pauseSeconds_ == 0 ? kFirstOutagePauseSeconds
                                       : qMin(pauseSeconds_ * 2, kLongestOutagePauseSeconds);
    pausedUntil_ = now.addSecs(pauseSeconds_);
    server_.messages().Report(LogLevel::Error, T(Text::Pause).arg(pauseSeconds_) + why);
}

// After a lost connection, each pause ends with an attempt to connect again.
bool Zyklus::Reconnect(const QDateTime &now)
{
    if (!outage_)
        return true;
    if (!server_.ConnectAgain()) {
        Pause(now, T(Text::VerbindungVerloren));
        return false;
    }
    outage_ = false;
    pauseSeconds_ = 0;
    server_.messages().Report(LogLevel::Info, T(Text::VerbindungWieder));
    return true;
}

// The work directory and the converter are found at the first transfer; a
// directory that cannot be made is a pause like an outage, not the end.
bool Zyklus::PrepareWork(const QDateTime &now)
{
    if (queue_)
        return true;
    try {
        workDir_ = MakeRunDirectory(PrepareWorkDirectory(TempDirectory()));
    } catch (const std::exception &error) {
        Pause(now, QString::fromUtf8(error.what()));
        return false;
    }
    converter_ = FindKestran();
    timeoutSeconds_ = ReadKestranTimeout();
    queue_ = std::make_unique<Warteschlange>(server_.wws());
    return true;
}

void Zyklus::StartTransfer(const QString &id)
{
    timer_.stop();
    const TransferContext context{server_.wws(), server_.archiv(), server_.messages(),
                                  converter_,    timeoutSeconds_,  workDir_};
    transfer_ = new Uebernahme(context, id, this);
    connect(transfer_, &Uebernahme::finished, this, &Zyklus::TransferFinished);
    transfer_->Start();
}

void Zyklus::TransferFinished(Uebernahme::Result result)
{
    Uebernahme *transfer = transfer_.data();
    const QDateTime now = QDateTime::currentDateTime();
    switch (result) {
    case Uebernahme::Result::Transferred:
    case Uebernahme::Result::Waiting:
        queue_->Done(transfer->wwsId(), result, now);
        pauseSeconds_ = 0;
        break;
    case Uebernahme::Result::ConverterNotStarted:
        Pause(now, T(Text::KonverterFehlt));
        break;
    case Uebernahme::Result::DatabaseFailed:
        DatabaseFailed(transfer->error(), now);
        if (!outage_)
            queue_->Done(transfer->wwsId(), Uebernahme::Result::Waiting, now);
        break;
    case Uebernahme::Result::Cancelled:
        server_.messages().Report(LogLevel::Info, T(Text::Abgebrochen), QStringLiteral("WWS ") + transfer->wwsId());
        break;
    }
    transfer->deleteLater();
    transfer_.clear();
    if (stopping_) {
        emit stopped();
        return;
    }
    try {
        Count(now, true);
    } catch (const DbError &error) {
        DatabaseFailed(error.source() + QStringLiteral(": ") + error.description(), now);
    }
    // While documents wait, the next one starts as soon as this one has
    // ended: the timer only paces an idle queue. A failed document rests,
    // so only a transfer that went through goes on at once.
    Resume(result == Uebernahme::Result::Transferred && waiting_ > 0 ? 0 : kBusyInterval);
}

// A failed call on a connection that still answers was that document's
// trouble; one on a connection that no longer answers is an outage.
void Zyklus::DatabaseFailed(const QString &why, const QDateTime &now)
{
    server_.messages().Report(LogLevel::Error, T(Text::Datenbankfehler) + why);
    if (server_.ConnectionsUp())
        return;
    outage_ = true;
    Pause(now, T(Text::VerbindungVerloren));
}

void Zyklus::Count(const QDateTime &now, bool always)
{
    if (!always && lastCount_.isValid() && lastCount_.secsTo(now) < kCountSeconds)
        return;
    lastCount_ = now;
    const qint64 waiting = ClassObjectOf<ArDokumenteClass>(server_.wws())->Anzahl();
    if (waiting == waiting_ && failedCount() == failedShown_)
        return;
    waiting_ = waiting;
    failedShown_ = failedCount();
    emit countsChanged(waiting_, failedShown_);
}

void Zyklus::Resume(int interval)
{
    timer_.setInterval(interval);
    timer_.start();
}
