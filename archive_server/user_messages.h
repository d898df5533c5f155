// The one way the archive server's work talks to the operator: modal message
// boxes, the input box and the beep for the windows the operator opens, and
// Report for the unattended work (transfers, backup), which never waits for
// anyone: its lines go to the activity list and to the log file. Windows
// pass the dialog implementation, the service mode the one without windows;
// tests pass one that records.
#pragma once

#include "texts.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <deque>
#include <functional>
#include <utility>

class QWidget;

enum class MessageIcon { Critical, Exclamation, Information };

enum class LogLevel { Info, Warning, Error };

class UserMessages {
public:
    virtual ~UserMessages() = default;
    virtual void Show(const QString &text, MessageIcon icon,
                      const QString &title = T(Text::Title)) = 0;
    // The modal input box; cancelling gives empty text.
    virtual QString Ask(const QString &prompt, const QString &title, const QString &defaultText = QString()) = 0;
    virtual void Beep() = 0;
    // A message of the unattended work: a line in the activity list and in
    // the log. document names the document it is about (empty: none).
    virtual void Report(LogLevel level, const QString &text, const QString &document = QString()) = 0;
};

// The log of the unattended work: each line "yyyy-MM-ddTHH:mm:ss.zzz LEVEL
// [document] text", appended to tolvane.log in the log directory and, when
// asked, to standard error; the text alone goes to the activity list.
class ActivityLog {
public:
    static constexpr const char *kFileName = "tolvane.log";

    // Where the log directory is, asked at each line, so that a log path
    // changed in the settings takes effect at once; empty: no log file.
    void SetDirectory(std::function<QString()> directory) { directory_ = std::move(directory); }
    void SetStandardError(bool on) { standardError_ = on; }
    // Where the text goes on screen (the window's Meldung); none in the
    // service mode.
    void SetList(std::function<void(const QString &)> list) { list_ = std::move(list); }

    // A line written again within kQuietSeconds of its last writing is
    // counted, not written (a refused backup is tried at every tick); when
    // it is next written, the count goes with it. The activity list gets
    // every line. At most kRemembered lines are remembered: the oldest go
    // first, so that a busy server (a line per document) keeps each line's
    // cost and its memory bounded.
    static constexpr int kQuietSeconds = 300;
    static constexpr int kRemembered = 1000;

    void Write(LogLevel level, const QString &text, const QString &document = QString());

    // The log line as it is written, without its line end.
    static QString Line(const QString &timeStamp, LogLevel level, const QString &text, const QString &document);

private:
    std::function<QString()> directory_;
    bool standardError_ = false;
    std::function<void(const QString &)> list_;
    void Append(const QString &line);

    // A log file that cannot be written is said once on standard error, not
    // on every line.
    bool fileFailed_ = false;
    // Lines written lately (level, document and text), with when they were
    // last written (ms of a steady clock: no time-zone work per line) and how
    // often they came again unwritten since; and the order they were
    // written in, oldest first, each with its time then (a line written
    // again leaves an older entry behind, which is skipped).
    struct Recent {
        qint64 writtenMs = -1;
        int repeats = 0;
    };
    QHash<QString, Recent> recent_;
    std::deque<std::pair<QString, qint64>> order_;
    QElapsedTimer clock_;
    void Forget(qint64 nowMs);
};

// The service mode has no windows: what a window would show goes to the log
// (critical as an error, exclamation as a warning), a question is answered
// as if cancelled, and there is nothing to beep on.
class LogMessages : public UserMessages {
public:
    void Show(const QString &text, MessageIcon icon, const QString &title) override;
    QString Ask(const QString &prompt, const QString &title, const QString &defaultText) override;
    void Beep() override {}
    void Report(LogLevel level, const QString &text, const QString &document) override;
    ActivityLog &log() { return log_; }

private:
    ActivityLog log_;
};

// Qt's modal message box and input dialog, owned by a window; the unattended
// work's messages go to the log as in the service mode.
class DialogMessages : public LogMessages {
public:
    void SetOwner(QWidget *owner) { owner_ = owner; }
    void Show(const QString &text, MessageIcon icon, const QString &title) override;
    QString Ask(const QString &prompt, const QString &title, const QString &defaultText) override;
    void Beep() override;

private:
    QWidget *owner_ = nullptr;
};
