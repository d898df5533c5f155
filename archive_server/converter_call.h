// How the archive server runs the converter kestran32: where the program is,
// the private work directory of dok.txt and dok.pdf, and the separate process
// whose end is looked for every 100 ms.
#pragma once

#include <QString>

#include <functional>

// The work directory's parent: the environment variable "temp", then TMPDIR,
// then /tmp.
QString TempDirectory();

// The server's own directory under base, "tolvane-" + the user's name: made
// with owner-only rights (0700) when missing. The fixed work-file names live
// here, so no other user can plant or read them. Throws std::runtime_error
// (German text) when it cannot be made, or when what is there is a symbolic
// link, not a directory, not this user's, or open to others.
QString PrepareWorkDirectory(const QString &base);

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
        Cancelled,   // the program is ending; the converter was stopped
    };
    Status status = Status::NotStarted;
    int exitCode = 0;
};

// Runs the converter on one job and waits for its end.
class ConverterRunner {
public:
    virtual ~ConverterRunner() = default;
    virtual ConverterOutcome Run(const QString &pclFile, const QString &pdfFile) = 0;
};

// kestran32 as a separate process: program and arguments are passed as a
// list, never through a shell. Every 100 ms it checks whether the process has
// ended, with no time-out, and lets the window handle its events meanwhile.
// keepWaiting is asked after each check; when it gives false (the program is
// being ended) the converter is stopped and the outcome is Cancelled.
class KestranProcess : public ConverterRunner {
public:
    explicit KestranProcess(QString program, std::function<bool()> keepWaiting = {});
    ConverterOutcome Run(const QString &pclFile, const QString &pdfFile) override;
    const QString &program() const { return program_; }

private:
    QString program_;
    std::function<bool()> keepWaiting_;
};
