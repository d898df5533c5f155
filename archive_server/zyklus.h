// The polling cycle of the timer Timer1, for the window and for the service
// mode alike: the daily backup when it is due, then one transfer at a time
// while "Verbindung Aktiv" is on. Nothing here waits: a transfer reports its
// end by a signal, and the cycle carries on from there. Failures never stop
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

class Zyklus : public QObject {
    Q_OBJECT
public:
    static constexpr int kBusyInterval = 100;    // ms, while transferring or looking
    static constexpr int kIdleInterval = 10000;  // ms, while "Verbindung Aktiv" is off
    static constexpr int kFirstOutagePauseSeconds = 5;
    static constexpr int kLongestOutagePauseSeconds = 300;
    static constexpr int kCountSeconds = 5;      // how often the waiting documents are counted

    explicit Zyklus(ArchivServer &server, QObject *parent = nullptr);
    ~Zyklus() override;

    QTimer *timer() { return &timer_; }
    void SetAktiv(bool on) { aktiv_ = on; }
    void SetDvdErstellen(bool on) { dvdErstellen_ = on; }

    // One tick of Timer1.
    void Tick();
    // Ends the cycle: no further transfer starts, a running converter is
    // stopped (its document stays waiting); stopped comes once nothing runs.
    void Stop();
    bool busy() const { return !transfer_.isNull(); }

    int failedCount() const { return queue_ ? queue_->failedCount() : 0; }

signals:
    // At a tick with no transfer going on, before anything else.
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
    void StartTransfer(const QString &id);
    void TransferFinished(Uebernahme::Result result);
    void DatabaseFailed(const QString &why, const QDateTime &now);
    void Count(const QDateTime &now, bool always);
    void Resume(int interval);  // ms until the next tick

    ArchivServer &server_;
    QTimer timer_;
    bool aktiv_ = false;
    bool dvdErstellen_ = false;
    bool stopping_ = false;
    bool outage_ = false;
    QDateTime pausedUntil_;
    int pauseSeconds_ = 0;
    QString workDir_;
    QString converter_;
    int timeoutSeconds_ = 600;
    std::unique_ptr<Warteschlange> queue_;
    QPointer<Uebernahme> transfer_;
    qint64 waiting_ = -1;
    int failedShown_ = -1;
    QDateTime lastCount_;
};
