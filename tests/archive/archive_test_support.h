// What the archive server's tests share: a user-messages seam that records,
// a factory that passes every call on (for fakes that change one), the
// settings and platform of a test program, whole-file reads and writes, a
// program run with its output, the one-page PCL job that prints a marker,
// and the check of a stored PDF.
#pragma once

#include "archive_db.h"
#include "user_messages.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <vector>

struct Shown {
    QString text;
    MessageIcon icon;
    QString title;
};

// Records what would have been shown, asked and reported. Made with a log,
// it also writes each message, beep and report there as one line, so that
// their order among other events (the disconnects at shutdown) is seen.
class RecordingMessages : public UserMessages {
public:
    RecordingMessages() = default;
    explicit RecordingMessages(QStringList &log) : log_(&log) {}

    void Show(const QString &text, MessageIcon icon, const QString &title) override
    {
        shown.push_back({text, icon, title});
        Log(QStringLiteral("message ") + text);
        if (onShow)
            onShow();
    }
    QString Ask(const QString &prompt, const QString &title, const QString &defaultText) override
    {
        asked.push_back({prompt, MessageIcon::Information, title});
        askedDefault = defaultText;
        return answer;
    }
    void Beep() override { Log(QStringLiteral("beep")); }
    void Report(LogLevel level, const QString &text, const QString &document) override
    {
        reported.push_back({level, text, document});
        Log(QStringLiteral("report ") + text);
    }

    struct Reported {
        LogLevel level;
        QString text, document;
    };
    std::vector<Reported> reported;
    std::vector<Shown> shown;
    std::vector<Shown> asked;
    QString askedDefault;
    QString answer;  // what Ask gives
    std::function<void()> onShow;

private:
    void Log(const QString &line)
    {
        if (log_)
            *log_ << line;
    }

    QStringList *log_ = nullptr;
};

// Passes every call on to another factory; a fake derives from it and
// overrides the calls it changes.
class ForwardingFactory : public Factory {
public:
    explicit ForwardingFactory(Factory &inner) : inner_(inner) {}
    bool connect(const QString &text) override { return inner_.connect(text); }
    QString lastError() const override { return inner_.lastError(); }
    bool connectionUp() override { return inner_.connectionUp(); }
    void disconnect() override { inner_.disconnect(); }
    std::unique_ptr<StoredObject> openById(const QString &c, const QString &id, int concurrency) override
    {
        return inner_.openById(c, id, concurrency);
    }
    std::unique_ptr<StoredObject> createNew(const QString &c) override { return inner_.createNew(c); }
    std::unique_ptr<ClassObject> classObject(const QString &c) override { return inner_.classObject(c); }
    std::unique_ptr<ResultSet> openQuery(const QString &c, const QString &q) override
    {
        return inner_.openQuery(c, q);
    }
    std::unique_ptr<DbTransaction> transaction() override { return inner_.transaction(); }

private:
    Factory &inner_;
};

// For a test program's main, before its QApplication: settings and data of
// this process only, in home, so the user's are never read or changed; the
// offscreen platform unless another is asked for.
inline void UseOwnSettingsOffscreen(const QTemporaryDir &home)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The whole file; empty when it cannot be read.
inline QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

inline QStringList Entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct ProgramRun {
    int exitCode;  // -1 when the program crashed or did not end within a minute
    QString out;
};

inline ProgramRun Program(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

// A one-page PCL job printing the marker text.
inline QByteArray Job(const QByteArray &marker)
{
    return QByteArray("\x1b" "E\x1b&l26A") + marker + "\r\n\x0c\x1b" "E";
}

// Checks a stored PDF with qpdf and pdfinfo (written to path first) and
// gives its text.
inline QString PdfText(const QByteArray &pdf, const QString &path)
{
    WriteAll(path, pdf);
    EXPECT_EQ(Program(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}).exitCode, 0);
    EXPECT_EQ(Program(QStringLiteral("pdfinfo"), {path}).exitCode, 0);
    return Program(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).out;
}
