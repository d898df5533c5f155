// The backup run in a worker thread, so that the window and the transfers go
// on while the disc is written.
//
// Qt's database connections belong to the thread that opened them, so the
// worker opens its own connection to the archive (and closes it again in
// that thread); it never touches the window's connections. All of the run's
// SQL and file work stays in the worker. It reports by queued signals, which
// the window's thread turns into activity-list lines; the run's outcome
// (last-backup date, disc path) is copied into the running program only
// there, once the worker has ended.
#pragma once

#include "sicherung.h"

#include <QDateTime>
#include <QObject>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>

class SicherungsLauf : public QObject {
    Q_OBJECT
public:
    // Opens a new connection to the archive; called in the worker thread.
    // When none could be made the factory is not up (lastError says why).
    using Verbinden = std::function<std::unique_ptr<Factory>()>;

    // After a refused or failed run the tick waits this long before it tries
    // again; a disc that is full or read-only is not mended in seconds, and
    // every try writes all the day's image files again.
    static constexpr int kRetryPauseSeconds = 300;

    // ui: what the run's lines do in the window's thread (Meldung,
    // Fortschritt, ListeLeeren, Fehler; Abbrechen is not used).
    SicherungsLauf(RunState &state, SicherungUi ui,
                   Sicherung::Clock now = [] { return QDateTime::currentDateTime(); }, QObject *parent = nullptr);
    // Stops a run that is still going and waits for it.
    ~SicherungsLauf() override;

    // Starts a run; false when one is going on. An automatic run (from the
    // tick) that follows a refused or failed one is quiet: it adds no lines,
    // and its refusal or failure is reported only when it differs from the
    // one before. A run holds the archive's backup turn on its connection;
    // while another server sharing the archive holds it, the run is refused.
    // An automatic run that finds today's backup made by that other server
    // meanwhile ends as completed, without a second backup.
    // verbinden opens the run's connection, with the settings as they are now.
    bool Start(bool automatic, Verbinden verbinden);
    bool running() const { return thread_ != nullptr; }
    // Whether the tick may start a run now: none is going on, and the pause
    // after a refused or failed run is over.
    bool AutomaticStartAllowed() const;
    // Asks a running run to stop before it records anything, and waits.
    void Stop();

    // The error that ends the program (the directory file could not be
    // written, the change list not read), from the last run; null when none.
    std::exception_ptr failure() const { return failure_; }

signals:
    void Gestartet();
    // In the window's thread, once the worker has ended and the running
    // program's state is updated.
    void Beendet(int ergebnis);

    // Emitted in the worker thread; delivered queued to the window's thread.
    void Zeile(const QString &text);
    void Fortschritt(const QString &text);
    void Leeren();
    void Fehler(const QString &text);
    void Fertig();

private:
    void Work();
    void OnZeile(const QString &text);
    void OnFortschritt(const QString &text);
    void OnLeeren();
    void OnFehler(const QString &text);
    void OnFertig();

    RunState &state_;
    SicherungUi ui_;
    Sicherung::Clock now_;
    QThread *thread_ = nullptr;

    // Set before the worker starts and read after it ended.
    Verbinden verbinden_;
    bool automatic_ = false;
    RunState runState_;
    Sicherung::Ergebnis ergebnis_ = Sicherung::Ergebnis::Fehler;
    std::exception_ptr failure_;

    // Window thread only.
    bool quiet_ = false;
    QString runFailure_;   // the refusal or failure of the run going on
    QString lastFailure_;  // the one of the run before
    QDateTime retryAfter_;
};
