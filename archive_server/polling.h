// The polling cycle's work without any window: the transfer Uebernahme of one
// waiting document from the WWS database into the archive, with its
// conversion to PDF and its index entries; the cargo text; Feld; and the test
// whether the daily backup is due.
#pragma once

#include "archive_db.h"
#include "converter_call.h"
#include "user_messages.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>
#include <QTime>

#include <functional>

// The n-th field (1-based) of text split at the separator; empty text when
// text has fewer fields.
QString Feld(const QString &text, QChar separator, int n);

// All cargo records as one text: the elements of a record in the general
// format of their kind (numbers and dates as the current locale writes them)
// joined with "|", the records joined with ",", nothing at the end.
QString CargoText(const QList<ListObject> &records);

// A date in the general date format of the current locale (the short format,
// with a four-digit year); empty text for a missing date.
QString GeneralDate(const QDate &date);

// The backup is due when the time of day is later than the backup time, the
// last backup was before today, and "DVD-Erstellen" is checked. A backup time
// never set counts as midnight, a last backup never made as long ago.
bool BackupDue(const QTime &now, const QDate &today, const QTime &backuptime, const QDate &lastbackup,
               bool dvdErstellen);

class Polling {
public:
    using Meldung = std::function<void(const QString &)>;

    enum class Result {
        Transferred,          // archived, indexed and deleted from the WWS database
        ConverterNotStarted,  // message shown; nothing changed; transfers must stop
        ConversionFailed,     // no usable PDF: the document stays waiting, skipped in this run
        Cancelled,            // the program is ending; nothing changed
    };

    Polling(Factory &wws, Factory &archiv, UserMessages &messages, Meldung meldung, ConverterRunner &converter);

    // Gives back the documents it still holds.
    ~Polling();
    Polling(const Polling &) = delete;
    Polling &operator=(const Polling &) = delete;
    Polling(Polling &&) = default;

    // Takes the first waiting document whose conversion has not failed in
    // this run and that no other server holds (see ArDokumenteClass::Claim);
    // empty when there is none. It is held until its Uebernahme ends.
    QString NextWaitingId();

    // Transfers the waiting document with that identifier, and gives it back
    // when it was taken by NextWaitingId. Database failures and work files
    // that cannot be written or read throw.
    Result Uebernahme(const QString &id);

    const QSet<QString> &failedIds() const { return failed_; }

private:
    Factory &wws_;
    Factory &archiv_;
    UserMessages &messages_;
    Meldung meldung_;
    ConverterRunner &converter_;
    // Waiting documents whose print data gave no PDF in this run. They stay
    // in the WWS database and are tried again after the next start.
    QSet<QString> failed_;
    // Taken by NextWaitingId and not yet given back.
    QSet<QString> claimed_;
};
