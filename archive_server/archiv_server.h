// The archive server's run: its two database connections, the operating
// values read at start-up, and the work of the settings windows. No widgets
// here; everything is reached through the database interface and the user
// messages, so it runs without a window.
#pragma once

#include "archive_db.h"
#include "settings.h"
#include "user_messages.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <functional>
#include <memory>

// Values the running program keeps from AR.Para "1".
struct RunState {
    QTime backuptime;  // set at start-up and by the general settings
    QDate lastbackup;  // set at start-up, by the general settings and by the backup
    QString logpath;   // set at start-up and by the general settings
    QString dvdpath;   // set at start-up and by the general settings; the backup reads it again
};

class ArchivServer {
public:
    using FactoryMaker = std::function<std::unique_ptr<Factory>()>;

    enum class StartResult { Running, WwsFailed, ArchivFailed };

    ArchivServer(FactoryMaker makeFactory, UserMessages &messages);

    // Connects the WWS factory, then the archive factory, and reads AR.Para
    // "1". A failed connection shows its message, with the settings it used
    // and the reason, and gives WwsFailed or ArchivFailed; a failing
    // database call after that throws DbError.
    StartResult Start(const ServerSettings &settings);

    // New server settings, taking effect at once: both connections are made
    // anew with them. They are tried on connections of their own first; when
    // either cannot be made its message says why, the running connections
    // stay as they were, and this gives false. Call it between transfers:
    // objects handed out by the old connections can no longer be used.
    bool Reconnect(const ServerSettings &settings);

    // True when both connections answer.
    bool ConnectionsUp();
    // After a lost connection: connects again each factory whose connection
    // no longer answers, with the settings in use; true when both answer
    // afterwards.
    bool ConnectAgain();

    // Disconnects the WWS factory if it is up, beeps, disconnects the archive
    // factory if it is up. Safe to call more than once; runs only once.
    void Shutdown();

    // Opens a further connection to the archive with the settings the
    // running connection was made with, for a worker thread (a connection
    // belongs to the thread that opened it). Runs in any thread; when no
    // connection could be made the factory is not up and its lastError says
    // why.
    std::function<std::unique_ptr<Factory>()> ArchivVerbinder() const;

    Factory &wws() { return *wws_; }
    Factory &archiv() { return *archiv_; }
    UserMessages &messages() { return messages_; }

    RunState state;

private:
    FactoryMaker makeFactory_;
    UserMessages &messages_;
    std::unique_ptr<Factory> wws_;
    std::unique_ptr<Factory> archiv_;
    ServerSettings settings_;  // the settings of the running connections
    QString archivConnect_;    // connect string of the running archive connection
    bool shutDown_ = false;
};

// The fields of the general-settings window.
struct GeneralSettings {
    QString logpath, dvdpath, Temppath;
    QTime backuptime;
    QDate lastbackup;
    QString DBLogout;  // display text, as GetDBLogout gives it
    QString aktdvdid;  // at most 6 characters
};

// Reads AR.Para "1": the parameters of the same names, and the logout
// windows as GetDBLogout shows them.
GeneralSettings LoadGeneralSettings(Factory &archiv);

// Opens AR.Para "1", sets the parameters from the fields, copies the backup
// time, the last-backup date, the log path and the disc path into the
// running program, saves and releases the object, then stores the logout
// windows through SetDBLogout.
void SaveGeneralSettings(Factory &archiv, const GeneralSettings &fields, RunState &running);
