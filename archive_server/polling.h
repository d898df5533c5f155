// The polling cycle's work without any window: the transfer Uebernahme of one
// waiting document from the WWS database into the archive, with its
// conversion to PDF and its index entries; the queue of waiting documents
// with the pause before a failed one is tried again; the cargo text; Feld;
// the index lines of print data; and the test whether the daily backup is due.
#pragma once

#include "archive_db.h"
#include "converter_call.h"
#include "user_messages.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>

#include <memory>

// The n-th field (1-based) of text split at the separator; empty text when
// text has fewer fields.
QString Feld(const QString &text, QChar separator, int n);

// All cargo records as one text: the elements of a record in the general
// format of their kind joined with "|", the records joined with ",", nothing
// at the end. Numbers and dates are written as the archive has always held
// them, the German way (12,5 and 29.02.2024), whatever the process locale.
QString CargoText(const QList<ListObject> &records);

// A date in the same fixed form (dd.MM.yyyy); empty text for a missing date.
QString GeneralDate(const QDate &date);

// The text lines of PCL print data: escape sequences (with the bytes of
// their binary payloads) and control bytes removed, split at CR, LF or CR LF;
// each line decoded as UTF-8 when it is valid UTF-8, else as Latin-1.
QStringList PrintTextLines(const QByteArray &data);

// The backup is due when the time of day is later than the backup time, the
// last backup was before today, and "DVD-Erstellen" is checked. A backup time
// never set counts as midnight, a last backup never made as long ago.
bool BackupDue(const QTime &now, const QDate &today, const QTime &backuptime, const QDate &lastbackup,
               bool dvdErstellen);

// What a transfer works with.
struct TransferContext {
    Factory &wws;
    Factory &archiv;
    UserMessages &messages;
    QString converter;       // path of kestran32
    int timeoutSeconds;      // the converter is killed after this long
    QString workDir;         // this process's own work directory
};

// The transfer of one waiting document: one object per document in flight.
// Start runs the steps up to the converter's start and returns; the
// converter's end drives the rest. finished comes exactly once.
//
// The archive side is one transaction (document, PDF, parameters and index
// entries); the waiting document is deleted only after its commit. A
// waiting document found already archived from itself (a run ended between
// that commit and the delete) is only deleted.
class Uebernahme : public QObject {
    Q_OBJECT
public:
    enum class Result {
        Transferred,          // archived, indexed and deleted from the WWS database
        Waiting,              // left waiting with a message: no usable print data or PDF
        ConverterNotStarted,  // message given; nothing changed
        DatabaseFailed,       // a database call failed; nothing half-stored; error() says why
        Cancelled,            // Cancel while the converter ran; nothing changed
    };

    Uebernahme(const TransferContext &context, QString wwsId, QObject *parent = nullptr);

    void Start();
    // Stops the converter if it runs; the document stays waiting.
    void Cancel();

    const QString &wwsId() const { return wwsId_; }
    // The database's message after DatabaseFailed.
    const QString &error() const { return error_; }

signals:
    void finished(Uebernahme::Result result);

private:
    void Converted(const ConverterOutcome &outcome);
    void Store();
    bool FinishArchived();
    void DeleteWaiting();
    void LeaveWaiting(const QString &why);
    void EndOnDatabaseError(const DbError &error);
    void Finish(Result result);
    QString Document() const;
    QList<IndexEntry> CargoEntries(const QString &cargo) const;
    QList<IndexEntry> JournalEntries() const;

    TransferContext context_;
    QString wwsId_;
    Closing<ArDokument> source_;
    QByteArray printData_;
    QString textFile_, pdfFile_;
    Konverter *converter_ = nullptr;
    QString error_;
    bool finished_ = false;
};

// The waiting documents in identifier order, less those whose transfer
// failed a short while ago: a failed one is tried again after a pause that
// doubles with each failure (kFirstPause up to kLongestPause). Each document
// handed out is taken (ArDokumenteClass::Claim) on the WWS connection until
// its Done, so that of several servers on one database each works on its
// own; a server that dies gives its documents up with its connection.
class Warteschlange {
public:
    static constexpr int kFirstPauseSeconds = 30;
    static constexpr int kLongestPauseSeconds = 3600;

    explicit Warteschlange(Factory &wws) : wws_(wws) {}
    // Gives back what it still holds.
    ~Warteschlange();
    Warteschlange(const Warteschlange &) = delete;
    Warteschlange &operator=(const Warteschlange &) = delete;

    // Takes the first waiting document that is not in its pause, not held
    // here already and not held by another server; empty when none.
    QString NextWaitingId(const QDateTime &now);
    // A transfer's result, which gives the document back: one left waiting
    // gets its next pause, a transferred one is forgotten. Throws DbError
    // when the connection fails; the connection's end gives it back then.
    void Done(const QString &id, Uebernahme::Result result, const QDateTime &now);
    // After the WWS connection was made anew: what the old one held went
    // with it.
    void ConnectionRenewed() { held_.clear(); }
    // Documents whose last transfer failed.
    int failedCount() const { return static_cast<int>(failed_.size()); }
    // The pause after the n-th failure in a row.
    static int PauseSeconds(int failures);

private:
    struct Failure {
        int count = 0;
        QDateTime nextTry;
    };
    Factory &wws_;
    QHash<QString, Failure> failed_;
    QSet<QString> held_;
};
