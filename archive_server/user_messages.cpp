#include "user_messages.h"
#include "texts.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>

#include <cstdio>

namespace {

const char *LevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNUNG";
    case LogLevel::Error: return "FEHLER";
    }
    return "";
}

}  // namespace

QString ActivityLog::Line(const QString &timeStamp, LogLevel level, const QString &text, const QString &document)
{
    QString line = timeStamp + QLatin1Char(' ') + QLatin1String(LevelName(level));
    if (!document.isEmpty())
        line += QStringLiteral(" [") + document + QLatin1Char(']');
    line += QLatin1Char(' ') + text;
    // One message, one line: a line end inside a text (a database's own
    // message) would split it.
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

void ActivityLog::Write(LogLevel level, const QString &text, const QString &document)
{
    if (list_)
        list_(text);
    if (!clock_.isValid())
        clock_.start();
    const qint64 nowMs = clock_.elapsed();
    const QString key = QString::number(static_cast<int>(level)) + QLatin1Char('\t') + document +
                        QLatin1Char('\t') + text;
    Recent &recent = recent_[key];
    if (recent.writtenMs >= 0 && nowMs - recent.writtenMs < kQuietSeconds * 1000LL) {
        ++recent.repeats;
        return;
    }
    const QString repeated = recent.repeats > 0 ? T(Text::Wiederholt).arg(recent.repeats) : QString();
    recent = {nowMs, 0};
    order_.emplace_back(key, nowMs);
    Append(Line(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), level, text + repeated, document));
    Forget(nowMs);
}

// Lets go of lines written longer ago than the quiet time, and of the
// oldest beyond kRemembered; each goes once, so a line costs the same
// however many were written before it.
void ActivityLog::Forget(qint64 nowMs)
{
    while (!order_.empty() && (order_.front().second <= nowMs - kQuietSeconds * 1000LL ||
                               recent_.size() > kRemembered)) {
        const auto found = recent_.constFind(order_.front().first);
        if (found != recent_.constEnd() && found->writtenMs == order_.front().second)
            recent_.erase(found);
        order_.pop_front();
    }
}

void ActivityLog::Append(const QString &text)
{
    const QByteArray line = text.toUtf8() + '\n';
    if (standardError_) {
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        std::fflush(stderr);
    }
    const QString directory = directory_ ? directory_() : QString();
    if (directory.isEmpty())
        return;
    // Opened for each line, in append mode: a rotated or removed log file is
    // made again, and a kill loses at most the line being written.
    QFile file(directory + QLatin1Char('/') + QLatin1String(kFileName));
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(line) == line.size() &&
                         file.flush();
    if (!written && !fileFailed_) {
        std::fprintf(stderr, "tolvane: log file %s cannot be written: %s\n", qPrintable(file.fileName()),
                     qPrintable(file.errorString()));
    }
    fileFailed_ = !written;
}

void DialogMessages::Show(const QString &text, MessageIcon icon, const QString &title)
{
    QMessageBox::Icon shown = QMessageBox::Critical;
    if (icon == MessageIcon::Exclamation)
        shown = QMessageBox::Warning;
    else if (icon == MessageIcon::Information)
        shown = QMessageBox::Information;
    QMessageBox box(shown, title, text, QMessageBox::Ok, owner_);
    box.exec();
}

QString DialogMessages::Ask(const QString &prompt, const QString &title, const QString &defaultText)
{
    bool ok = false;
    const QString text = QInputDialog::getText(owner_, title, prompt, QLineEdit::Normal, defaultText, &ok);
    return ok ? text : QString();
}

void DialogMessages::Beep()
{
    QApplication::beep();
}

void LogMessages::Show(const QString &text, MessageIcon icon, const QString &)
{
    const LogLevel level = icon == MessageIcon::Critical      ? LogLevel::Error
                           : icon == MessageIcon::Exclamation ? LogLevel::Warning
                                                              : LogLevel::Info;
    log_.Write(level, text);
}

QString LogMessages::Ask(const QString &prompt, const QString &, const QString &)
{
    log_.Write(LogLevel::Warning, prompt + T(Text::OhneFenster));
    return QString();
}

void LogMessages::Report(LogLevel level, const QString &text, const QString &document)
{
    log_.Write(level, text, document);
}
