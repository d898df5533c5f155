#include "zyklus.h"

#include "settings.h"
#include "texts.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

Zyklus::Zyklus(ArchivServer &server, QObject *parent) : QObject(parent), server_(server)
{
    timer_.setObjectName(QStringLiteral("Timer1"));
    timer_.setInterval(kBusyInterval);
    connect(&timer_, &QTimer::timeout, this, &Zyklus::Tick);
    stopWait_.setSingleShot(true);
    connect(&stopWait_, &QTimer::timeout, this, &Zyklus::EndStop);
}

Zyklus::~Zyklus()
{
    for (QPointer<Uebernahme> &transfer : slots_)
        delete transfer.data();
    queue_.reset();
    if (!workDir_.isEmpty())
        QDir(workDir_).removeRecursively();
}

int Zyklus::inFlight() const
{
    return static_cast<int>(
        std::count_if(slots_.cbegin(), slots_.cend(), [](const QPointer<Uebernahme> &slot) { return !slot.isNull(); }));
}

void Zyklus::Tick()
{
    if (stopping_)
        return;
    if (!busy()) {
        betweenWanted_ = false;
        emit betweenTransfers();
    }
    const QDateTime now = QDateTime::currentDateTime();
    const RunState &state = server_.state;
    if (BackupDue(now.time(), now.date(), state.backuptime, state.lastbackup, dvdErstellen_))
        emit backupDue();
    if (stopping_)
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
    if (betweenWanted_ || Paused(now))
        return;
    // Connecting anew makes the old connection's objects unusable: only
    // once no transfer holds any.
    if (outage_ && (busy() || !Reconnect(now)))
        return;
    if (!PrepareWork(now))
        return;
    StartTransfers(now);
}

void Zyklus::Stop()
{
    stopping_ = true;
    timer_.stop();
    if (!busy()) {
        EndStop();
        return;
    }
    for (QPointer<Uebernahme> &transfer : slots_)
        if (transfer)
            transfer->Cancel();
    stopWait_.start(kStopWaitMilliseconds);
}

// Transfers whose converters did not report in time end here; their
// documents stay waiting. stopped comes once.
void Zyklus::EndStop()
{
    stopWait_.stop();
    for (QPointer<Uebernahme> &transfer : slots_)
        delete transfer.data();
    if (stoppedSent_)
        return;
    stoppedSent_ = true;
    emit stopped();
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
    if (queue_)
        queue_->ConnectionRenewed();
    server_.messages().Report(LogLevel::Info, T(Text::VerbindungWieder));
    return true;
}

// The work directories and the converter are found at the first transfer; a
// directory that cannot be made is a pause like an outage, not the end.
bool Zyklus::PrepareWork(const QDateTime &now)
{
    if (queue_)
        return true;
    if (processes_ <= 0)
        processes_ = ReadKestranProcesses();
    try {
        if (workDir_.isEmpty())
            workDir_ = MakeRunDirectory(PrepareWorkDirectory(TempDirectory()));
        for (int slot = 0; slot < processes_; ++slot) {
            const QString dir = SlotDirectory(slot);
            if (mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
                throw std::runtime_error(T(Text::Arbeitsverzeichnis)
                                             .arg(QDir::toNativeSeparators(dir),
                                                  T(Text::NichtAngelegt) + QString::fromLocal8Bit(strerror(errno)))
                                             .toStdString());
        }
    } catch (const std::exception &error) {
        Pause(now, QString::fromUtf8(error.what()));
        return false;
    }
    converter_ = FindKestran();
    timeoutSeconds_ = ReadKestranTimeout();
    slots_.resize(static_cast<size_t>(processes_));
    queue_ = std::make_unique<Warteschlange>(server_.wws());
    return true;
}

QString Zyklus::SlotDirectory(int slot) const
{
    return workDir_ + QLatin1Char('/') + QString::number(slot + 1);
}

// Fills the free slots with waiting documents. A transfer that ends within
// its start frees its slot for the next turn of the loop here, never by a
// call back into it, however many do. While every slot is taken the timer
// rests: the next transfer's end starts it again.
void Zyklus::StartTransfers(const QDateTime &now)
{
    filling_ = true;
    try {
        while (!stopping_ && !outage_ && !betweenWanted_ && !Paused(now) && inFlight() < processes_) {
            const QString id = queue_->NextWaitingId(now);
            queueDry_ = id.isEmpty();
            if (queueDry_)
                break;
            const auto free = std::find_if(slots_.cbegin(), slots_.cend(),
                                           [](const QPointer<Uebernahme> &slot) { return slot.isNull(); });
            StartTransfer(static_cast<int>(free - slots_.cbegin()), id);
        }
        Count(now, false);
    } catch (const DbError &error) {
        DatabaseFailed(error.source() + QStringLiteral(": ") + error.description(), now);
    }
    filling_ = false;
    if (inFlight() == processes_)
        timer_.stop();
    else if (!timer_.isActive())
        timer_.start();
}

void Zyklus::StartTransfer(int slot, const QString &id)
{
    const TransferContext context{server_.wws(), server_.archiv(), server_.messages(),
                                  converter_,    timeoutSeconds_,  SlotDirectory(slot)};
    auto *transfer = new Uebernahme(context, id, this);
    slots_[static_cast<size_t>(slot)] = transfer;
    connect(transfer, &Uebernahme::finished, this,
            [this, slot](Uebernahme::Result result) { TransferFinished(slot, result); });
    // A transfer may end within Start (nothing to convert): its slot is
    // free again when Start returns.
    transfer->Start();
}

void Zyklus::TransferFinished(int slot, Uebernahme::Result result)
{
    QPointer<Uebernahme> &place = slots_[static_cast<size_t>(slot)];
    Uebernahme *transfer = place.data();
    place.clear();
    const QDateTime now = QDateTime::currentDateTime();
    switch (result) {
    case Uebernahme::Result::Transferred:
    case Uebernahme::Result::Waiting:
        GiveBack(transfer->wwsId(), result, now);
        if (!outage_)
            pauseSeconds_ = 0;
        break;
    case Uebernahme::Result::ConverterNotStarted:
        GiveBack(transfer->wwsId(), result, now);
        // The other slots' converters fail alike: one pause for all of them.
        if (!Paused(now))
            Pause(now, T(Text::KonverterFehlt));
        break;
    case Uebernahme::Result::DatabaseFailed:
        DatabaseFailed(transfer->error(), now);
        if (!outage_)
            GiveBack(transfer->wwsId(), Uebernahme::Result::Waiting, now);
        break;
    case Uebernahme::Result::Cancelled:
        GiveBack(transfer->wwsId(), result, now);
        server_.messages().Report(LogLevel::Info, T(Text::Abgebrochen), QStringLiteral("WWS ") + transfer->wwsId());
        break;
    }
    transfer->deleteLater();
    if (stopping_) {
        if (!busy())
            EndStop();
        return;
    }
    // While documents wait, the next one starts in this slot at once, while
    // the other slots' converters run: the timer only paces an idle queue.
    // A failed document rests and is passed over meanwhile.
    if (aktiv_ && !filling_)
        StartTransfers(now);
    else if (!filling_ && !timer_.isActive())
        timer_.start();
    // The waiting documents are counted when the last transfer has ended
    // and no further one starts, and every few seconds while documents
    // wait: a count after each transfer of a busy queue would cost as much
    // as a step of the transfer.
    if (!outage_) {
        try {
            Count(now, !busy() && (queueDry_ || !aktiv_));
        } catch (const DbError &error) {
            DatabaseFailed(error.source() + QStringLiteral(": ") + error.description(), now);
        }
    }
}

// The document goes back to the queue; a connection that fails meanwhile
// gives it up by itself. A program that is ending may have closed the
// connections already: that is no failure.
void Zyklus::GiveBack(const QString &id, Uebernahme::Result result, const QDateTime &now)
{
    try {
        queue_->Done(id, result, now);
    } catch (const DbError &error) {
        if (!stopping_)
            DatabaseFailed(error.source() + QStringLiteral(": ") + error.description(), now);
    }
}

// A failed call on a connection that still answers was that document's
// trouble; one on a connection that no longer answers is an outage.
void Zyklus::DatabaseFailed(const QString &why, const QDateTime &now)
{
    server_.messages().Report(LogLevel::Error, T(Text::Datenbankfehler) + why);
    // The transfers still in flight on a lost connection fail one after the
    // other: the outage and its pause are one.
    if (outage_ || server_.ConnectionsUp())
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
