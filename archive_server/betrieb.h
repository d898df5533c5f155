// What running the server as a process needs besides its work: the lock on
// the SQLite data folder, the end requested by SIGTERM or SIGINT, and the
// service mode without windows.
#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// One server per SQLite data folder: a POSIX advisory lock on the file
// "tolvane.lock" in it, held while the process lives and released by the
// kernel when it ends, however it ends.
class DataFolderLock {
public:
    static constexpr const char *kFileName = "tolvane.lock";

    DataFolderLock() = default;
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;
    ~DataFolderLock();

    // False, with the reason in German in why, when another process holds
    // the lock or the file cannot be made.
    bool Take(const QString &dataDir, QString *why);

private:
    int fd_ = -1;
};

// SIGTERM and SIGINT as a Qt signal: the handler only writes a byte to a
// pipe, the event loop reads it and emits requested.
class EndRequest : public QObject {
    Q_OBJECT
public:
    explicit EndRequest(QObject *parent = nullptr);
    ~EndRequest() override;

signals:
    void requested();

private:
    QSocketNotifier *notifier_ = nullptr;
};

// tolvane --service: no windows and no display; "Verbindung Aktiv" and
// "DVD-Erstellen" on; messages to the log directory and standard error; ends
// cleanly on SIGTERM and SIGINT. Gives the exit code.
int RunService(int &argc, char **argv);
