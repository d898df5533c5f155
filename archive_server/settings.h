// The per-user settings of the archive server: application "ZureveRerodi",
// group "Server". All values are text; a missing value reads as empty text.
#pragma once

#include "archive_db.h"

#include <QString>

// The four keys the server-settings window writes.
struct ServerSettings {
    QString wwsip, wwsport, arip, arport;
};

ServerSettings ReadServerSettings();
// Writes wwsip, wwsport, arip and arport, in that order, as they stand.
void WriteServerSettings(const ServerSettings &settings);

// The back-end a "backend" value names: "postgres" PostgreSQL; "sqlite",
// empty or missing SQLite (case and blanks around it aside). Any other value
// is kept as config.unknownBackend, and nothing connects.
void SetBackendKind(BackendConfig &config, const QString &value);

// How the databases are stored, from the same group:
//   backend  "postgres" or "sqlite" (default), as SetBackendKind reads it
//   datadir  SQLite's folder (default: the user's data folder + "/ZureveRerodi")
//   pguser   PostgreSQL role (default: libpq's PGUSER or the login name)
//   dbprefix put before the database names (default: none)
// No password is kept here: PostgreSQL takes it from ~/.pgpass, PGPASSFILE or
// PGPASSWORD.
BackendConfig ReadBackendConfig();

// Path of the converter kestran32, key "kestran32" of the same group; empty
// when not set.
QString ReadKestranPath();

// Seconds after which a converter run is killed, key "kestran32timeout";
// 600 (ten minutes) when missing, not a number or not above 0.
int ReadKestranTimeout();

// How many documents one server converts at the same time, each with its own
// converter process and work files, key "kestran32prozesse": a number is
// held to 1..kMaxKestranProcesses; missing or not a number gives the number
// of processor cores (within the same bounds). The bound keeps a mistyped
// value from starting hundreds of processes and database claims at once.
inline constexpr int kMaxKestranProcesses = 32;
int ReadKestranProcesses();

// The main window's two check boxes, remembered across starts: keys
// "aktiv" ("Verbindung Aktiv") and "dvderstellen" ("DVD-Erstellen"), "1" or
// "0"; off when missing.
struct Switches {
    bool aktiv = false;
    bool dvdErstellen = false;
};
Switches ReadSwitches();
void WriteSwitches(const Switches &switches);
