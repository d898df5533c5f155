// How the archive server runs the converter kestran32: where the program is,
// the private work directory of dok.txt and dok.pdf, and the separate process
// whose end is reported by its signals, with a time-out.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

// The work directory's parent: the environment variable "temp", then TMPDIR,
// then /tmp.
QString TempDirectory();

// The server's own directory under base, "tolvane-" + the user's name: made
// with owner-only rights (0700) when missing. Throws std::runtime_error
// (German text) when it cannot be made, or when what is there is a symbolic
// link, not a directory, not this user's, or open to others.
QString PrepareWorkDirectory(const QString &base);

// A directory of this process's own inside the private directory, made
// afresh ("run-<pid>-XXXXXX", rights 0700), so that two servers of one user
// never share dok.txt and dok.pdf. Directories left by processes that no
// longer run (a kill) are removed first. Throws std::runtime_error when it
// cannot be made.
QString MakeRunDirectory(const QString &privateDir);

// Where kestran32 is, first found of: the environment variable
// TOLVANE_KESTRAN32; the setting "kestran32" in the group "Server"; next to
// this program; ../converter/kestran32 from this program (the build tree).
// Gives the first of those candidates when none exists, so that the start
// fails and says so.
QString FindKestran();

struct ConverterOutcome {
    enum class Status {
        Finished,    // ended by itself; exitCode is its exit code
        NotStarted,  // the process could not be started
        Crashed,     // ended by a signal or a crash
        TimedOut,    // ran longer than the time-out and was killed
        Cancelled,   // stopped by Cancel (the program is ending)
    };
    Status status = Status::NotStarted;
    int exitCode = 0;
};

// kestran32 on one job as a separate process: program and arguments are
// passed as a list, never through a shell. Start returns at once; finished
// comes once per Start, from the event loop, also when the program could not
// be started.
class Konverter : public QObject {
    Q_OBJECT
public:
    Konverter(QString program, int timeoutSeconds, QObject *parent = nullptr);
    ~Konverter() override;

    // The document's title goes to the PDF through an argument file next to
    // the PDF, in Latin-1, as PDF text strings hold it; with it -S, no banner.
    void Start(const QString &pclFile, const QString &pdfFile, const QString &title);
    // Kills a running converter; finished then reports Cancelled.
    void Cancel();
    bool running() const { return process_.state() != QProcess::NotRunning; }
    int timeoutSeconds() const { return timeoutSeconds_; }

signals:
    void finished(const ConverterOutcome &outcome);

private:
    void Ended(int exitCode, QProcess::ExitStatus status);
    void Failed(QProcess::ProcessError error);
    void Kill(ConverterOutcome::Status why);
    void Report(const ConverterOutcome &outcome);

    QString program_;
    int timeoutSeconds_;
    QProcess process_;
    QTimer timeout_;
    // Why the process was killed, when it was.
    ConverterOutcome::Status killedFor_ = ConverterOutcome::Status::Crashed;
    bool killed_ = false;
};
