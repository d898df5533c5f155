// The polling cycle of the timer Timer1, for the window and for the service
// mode alike: the daily backup when it is due, then the transfers while
// "Verbindung Aktiv" is on, up to the set number at the same time, each in
// work files of its own (its slot's directory). The database work of all of
// them runs here, on this thread's connections, one document's transaction
// at a time. Nothing here waits: a transfer reports its end by a signal, and
// the cycle carries on from there. Failures never stop
// the cycle: a document that could not be transferred rests and is tried
// again; a lost database connection, or a converter that cannot be started,
// pauses all transfers with a pause that grows until it works again.
#pragma once

#include "archiv_server.h"
#include "polling.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

class Zyklus : public QObject {
    Q_OBJECT
public:
    static constexpr int kBusyInterval = 100;    // ms, while transferring or looking
    static constexpr int kIdleInterval = 10000;  // ms, while "Verbindung Aktiv" is off
    static constexpr int kFirstOutagePauseSeconds = 5;
    static constexpr int kLongestOutagePauseSeconds = 300;
    static constexpr int kCountSeconds = 5;      // how often the waiting documents are counted
    // How long Stop waits for stopped converters to report before it ends
    // the transfers itself.
    static constexpr int kStopWaitMilliseconds = 10000;

    explicit Zyklus(ArchivServer &server, QObject *parent = nullptr);
    ~Zyklus() override;

    QTimer *timer() { return &timer_; }
    void SetAktiv(bool on) { aktiv_ = on; }
    void SetDvdErstellen(bool on) { dvdErstellen_ = on; }

    // How many transfers may run at the same time; read at the first
    // transfer from the settings unless set before.
    void SetProcesses(int processes) { processes_ = processes; }
    int processes() const { return processes_; }

    // One tick of Timer1.
    void Tick();
    // Ends the cycle: no further transfer starts, running converters are
    // stopped (their documents stay waiting); stopped comes once nothing
    // runs, at the latest kStopWaitMilliseconds later.
    void Stop();
    // Asks for betweenTransfers: no new transfer starts until the running
    // ones have ended and it has come.
    void RequestBetweenTransfers() { betweenWanted_ = true; }
    bool busy() const { return inFlight() > 0; }
    int inFlight() const;

    int failedCount() const { return queue_ ? queue_->failedCount() : 0; }

signals:
    // At a tick with no transfer going on, before anything else; with
    // transfers going on all the time, after RequestBetweenTransfers.
    void betweenTransfers();
    void backupDue();
    // The counts of waiting and failed documents changed.
    void countsChanged(qint64 waiting, int failed);
    void stopped();

private:
    bool Paused(const QDateTime &now) const { return now < pausedUntil_; }
    void Pause(const QDateTime &now, const QString &why);
    bool Reconnect(const QDateTime &now);
    bool PrepareWork(const QDateTime &now);
    void StartTransfers(const QDateTime &now);
    void StartTransfer(int slot, const QString &id);
    void TransferFinished(int slot, Uebernahme::Result result);
    void GiveBack(const QString &id, Uebernahme::Result result, const QDateTime &now);
    void EndStop();
    QString SlotDirectory(int slot) const;
    void DatabaseFailed(const QString &why, const QDateTime &now);
    void Count(const QDateTime &now, bool always);

    ArchivServer &server_;
    QTimer timer_;
    bool aktiv_ = false;
    bool dvdErstellen_ = false;
    bool stopping_ = false;
    bool betweenWanted_ = false;
    bool stoppedSent_ = false;
    bool filling_ = false;  // within StartTransfers
    bool outage_ = false;
    bool queueDry_ = true;  // the last look for a waiting document found none
    QDateTime pausedUntil_;
    int pauseSeconds_ = 0;
    QString workDir_;
    QString converter_;
    int timeoutSeconds_ = 600;
    int processes_ = 0;  // 0: not read yet
    std::unique_ptr<Warteschlange> queue_;
    // One place per transfer that may run; empty when free. The slot's
    // number names its work directory.
    std::vector<QPointer<Uebernahme>> slots_;
    QTimer stopWait_;
    qint64 waiting_ = -1;
    int failedShown_ = -1;
    QDateTime lastCount_;
};
