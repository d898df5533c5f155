// The archive server's database interface: the object factory, the objects it
// hands out, and the stored classes AR.Para, AR.Dokumente, AR.Extind,
// AR.Dirty and AR.DvD with the members the server uses.
//
// This header is the only way the rest of the server reaches a database. One
// implementation stands behind it (archive_db_sql*.cpp, on Qt SQL with SQLite
// or PostgreSQL); tests may put their own behind it.
//
// Failure: a call that fails (no connection, a class or identifier that does
// not exist, a statement the server refuses) throws DbError. Results that
// signal failure without an error are named at each member (empty text,
// false). Properties of a stored object are read and written in memory; only
// sys_Save stores them.
#pragma once

#include <QDate>
#include <QSet>
#include <QString>
#include <QTime>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>

// A failed database call, and the one error type of the server's work on
// the archive: the backup raises it for its own file and zip failures too.
// source() names the component that raised it (a class name such as
// "AR.Dokumente", "Factory" for the factory itself, "tolvane" or "zip1" for
// the backup's files and zips); what() carries the description.
class DbError : public std::runtime_error {
public:
    DbError(const QString &source, const QString &description);
    QString source() const { return source_; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    QString source_;
};

// The two namespaces the server works in.
inline constexpr const char *kNamespaceWws = "FERROW";
inline constexpr const char *kNamespaceArchiv = "FWARCHIV";

// Weekday code of a date, under which the change list and the backup discs
// are kept: Monday "MO", Tuesday "DI", Wednesday "MI", Thursday "DO"; Friday,
// Saturday and Sunday all "FR" (the weekend uses Friday's disc).
QString WeekdayCode(const QDate &date);

// The connect string of a factory: "cn_iptcp:" address "[" port "]:" namespace.
QString ConnectString(const QString &address, const QString &port, const QString &nameSpace);

// Whether a value that passes the interface is a number, and which kind:
// whole numbers signed or unsigned, or floating point. Every other value
// (text, dates, characters) is none.
enum class NumberKind { None, Signed, Unsigned, Floating };
NumberKind NumberKindOf(const QVariant &value);

// A list object: elements 1..count().
class ListObject {
public:
    ListObject() = default;
    explicit ListObject(QVariantList items) : items_(std::move(items)) {}
    int count() const { return static_cast<int>(items_.size()); }
    // Element at a 1-based position; throws DbError outside 1..count().
    QVariant item(int position) const;
    const QVariantList &items() const { return items_; }

private:
    QVariantList items_;
};

// A result set of a stored query. next() is called before the first row is
// read and gives false when there is no further row.
class ResultSet {
public:
    virtual ~ResultSet() = default;
    virtual void execute(const QVariantList &parameters = {}) = 0;
    virtual bool next() = 0;
    // Value of the current row's column at a 1-based number.
    virtual QVariant column(int number) = 0;
    virtual void close() = 0;
};

// A document's binary stream (print data in the waiting database, the PDF in
// the archive).
class DokStream {
public:
    virtual ~DokStream() = default;
    // Up to n bytes from the start of the stream, as Latin-1 text (empty when
    // the stream is empty).
    virtual QString Read(int n) = 0;
    // Writes the whole stream to a file; throws DbError when it cannot.
    virtual void FileWrite(const QString &path) = 0;
    // Loads the stream from a file, to be stored by sys_Save; throws DbError
    // when the file cannot be read.
    virtual void FileRead(const QString &path) = 0;
    // The bytes themselves, for tools and tests.
    virtual QByteArray Bytes() = 0;
    virtual void SetBytes(const QByteArray &bytes) = 0;
};

// What every stored object has.
class StoredObject {
public:
    virtual ~StoredObject() = default;
    // Identifier as text; empty for a new object until its first sys_Save.
    virtual QString SYS_Id() const = 0;
    virtual void sys_Save() = 0;
    // Releases the object. Its properties can still be read afterwards; it
    // can no longer be saved.
    virtual void sys_Close() = 0;
    // Deletes the stored object of this class with that identifier.
    virtual void sys_DeleteId(const QString &id) = 0;
};

// A class object, through which class methods and class properties are called.
class ClassObject {
public:
    virtual ~ClassObject() = default;
};

class ArPara : public StoredObject {
public:
    static constexpr const char *ClassName = "AR.Para";

    QString aktdvdid;  // current disc set: four-digit year, two-character number
    QString dvdpath;   // root of the disc drive
    QString Temppath;  // work directory of the backup
    QString logpath;   // directory of the backup's directory file
    QTime backuptime;  // daily backup time; null when never set
    QDate lastbackup;  // date of the last backup run; null when none
    QString DBLogout;  // logout windows in stored form

    // Display text of logout windows in stored form ("22:00-23:30,02:00-03:00").
    virtual QString GetDBLogout(const QString &storedForm) = 0;
    // Parses windows written "hh:mm-hh:mm" and separated by commas, and stores
    // them at once under this object's identifier (also after sys_Close).
    // Gives false, and stores nothing, when the text does not parse.
    virtual bool SetDBLogout(const QString &text) = 0;
};

class ArDokument : public StoredObject {
public:
    static constexpr const char *ClassName = "AR.Dokumente";

    QString Firma;
    QString belart;  // two-letter document type
    QString belnr;   // document number
    QDate Datum;     // document date
    int Picsw = 0;   // image state: 0 none, 2 PDF stored
    QString Par1, Par2, Par3, Abtnr1, Abtnr2;
    QString cargotyp;  // kind of the cargo records
    // In the archive: identifier of the waiting document this one was last
    // archived from (empty when none), so that a transfer whose waiting
    // document was not yet deleted is recognised and not archived twice.
    QString WwsId;

    virtual DokStream &dok() = 0;
    // The document's parameters (as stored, or as last given to SetPara).
    virtual ListObject Par() = 0;
    // Number of cargo records of the stored document with that identifier.
    virtual int GetCargoAnz(const QString &id) = 0;
    // Cargo record n (1-based) of that document: text, numbers (double) and
    // dates (QDate) as they were put in. Throws DbError outside 1..GetCargoAnz.
    virtual ListObject GetCargo(const QString &id, int n) = 0;
    // Sets the parameter list, stored with the firm by sys_Save. The list is
    // passed by reference and left as it is.
    virtual void SetPara(const QString &firma, ListObject &list) = 0;
    // Replaces the cargo records, stored by sys_Save. The merchandise-management
    // system fills them; this server's tools and tests stand in for it.
    virtual void SetCargo(const QList<ListObject> &records) = 0;
    // File extension of the stored image of that document: "pdf" or "tif",
    // or empty when it has none.
    virtual QString GetDoktyp(const QString &id) = 0;
};

class ArDokumenteClass : public ClassObject {
public:
    static constexpr const char *ClassName = "AR.Dokumente";
    // Query "Alle", for the command-line tool: no parameters; columns 1
    // identifier, 2 Firma, 3 belart, 4 belnr, 5 Datum, 6 Picsw.
    static constexpr const char *QueryAlle = "Alle";

    // Identifier of the first (lowest) waiting document, empty when none.
    virtual QString FirstID() = 0;
    // Takes a waiting document for this connection, so that of several
    // servers on one database each document goes to one only: the first
    // after the one this connection took last (from the lowest when none
    // follows, and now and then, so that one given back below is not left
    // behind) that is not in passOver, not taken already on this connection
    // and not taken by another connection. Empty when there is none. It stays
    // taken until Release, or until this connection ends (also when the
    // server dies), whichever comes first.
    virtual QString Claim(const QSet<QString> &passOver) = 0;
    // Gives a document taken by Claim back; nothing for one not taken here.
    virtual void Release(const QString &id) = 0;
    // Identifier of the document with these keys, empty when none.
    virtual QString GetDokId(const QString &firma, const QString &belart, const QString &belnr,
                             const QDate &datum) = 0;
    // Identifier of the document archived from that waiting document, empty
    // when none.
    virtual QString GetDokIdByWwsId(const QString &wwsId) = 0;
    // Number of documents (in the WWS database: the waiting ones).
    virtual qint64 Anzahl() = 0;
    // Highest document identifier, 0 when there is none.
    virtual qint64 lastid() = 0;
    // Identifiers of the stored documents from..to, in order. Identifiers
    // are not dense: a deleted document, or on PostgreSQL a transfer that was
    // rolled back, leaves a gap.
    virtual QList<qint64> DocumentIds(qint64 from, qint64 to) = 0;
    // Records that documents from..to are on that disc. Gives the record's
    // identifier, or empty text when nothing was recorded (empty disc
    // identifier, or from greater than to). The same range on the same disc
    // on the same day is recorded once; a second call gives the first row.
    virtual QString SetBackupInfo(const QString &dvdId, qint64 from, qint64 to) = 0;
};

// One index entry of a document: its kind (the method that makes it), the
// text, and for SetIndRE and SetIndER the rest of the cargo type.
struct IndexEntry {
    enum class Kind { Setind, RE, ER, Extind };
    Kind kind;
    QString text;
    QString rest;
};

// The class object of AR.Para: the turn of the daily backup, which one server
// of those sharing an archive takes at a time.
class ArParaClass : public ClassObject {
public:
    static constexpr const char *ClassName = "AR.Para";

    // Takes the backup turn for this connection; false when another
    // connection holds it. It is held until this connection's last
    // EndBackupTurn (one for each TakeBackupTurn that gave true), or until
    // this connection ends (also when the server dies).
    virtual bool TakeBackupTurn() = 0;
    virtual void EndBackupTurn() = 0;
};

class ArExtindClass : public ClassObject {
public:
    static constexpr const char *ClassName = "AR.Extind";

    // All entries of one document at once, in the order given: as the calls
    // below one by one, but in one transaction and a few statements.
    virtual void AddEntries(const QString &firma, const QList<IndexEntry> &entries, const QString &dokId) = 0;

    virtual void setind(const QString &firma, const QString &text, const QString &dokId) = 0;
    virtual void SetIndRE(const QString &firma, const QString &text, const QString &rest,
                          const QString &dokId) = 0;
    virtual void SetIndER(const QString &firma, const QString &text, const QString &rest,
                          const QString &dokId) = 0;
    virtual void SetExtind(const QString &firma, const QString &line, const QString &dokId) = 0;
};

// An entry of the change list as the query "Dirty" gave it.
struct DirtyEntry {
    qint64 id = 0;     // column 1: the document
    qint64 stand = 0;  // column 2: how often it was saved again that day since the entry was made
};

class ArDirtyClass : public ClassObject {
public:
    static constexpr const char *ClassName = "AR.Dirty";
    // Query "Dirty": one parameter, a weekday code; column 1 a document
    // identifier, column 2 the entry's count of saves.
    static constexpr const char *QueryDirty = "Dirty";

    // Clears those entries of that weekday's change list that a backup read
    // from the query "Dirty", at the count it read. An entry made or saved
    // again since (while the backup ran) stays for the next backup.
    virtual void KillDay(const QString &weekdayCode, const QList<DirtyEntry> &entries) = 0;
};

class ArDvdClass : public ClassObject {
public:
    static constexpr const char *ClassName = "AR.DvD";
    // Query "Liste": no parameters; column 1 the row identifier, 2 the record
    // number, 3 the disc identifier, 4 the creation date, 5 the last backup
    // date (null when none).
    static constexpr const char *QueryListe = "Liste";

    // Disc identifier of a record, empty when there is no such record.
    virtual QString GetDvdId(qint64 number) = 0;
    // Deletes a record; false when there was none.
    virtual bool DvDKill(qint64 number) = 0;
    // Adds a record created today; false when none was added (empty identifier).
    virtual bool DvDAdd(const QString &dvdId) = 0;
    // Sets today as the last backup of the records with that identifier.
    virtual void SetLastbackup(const QString &dvdId) = 0;
};

// Work on one database that is stored as a whole or not at all: begun by
// Factory::transaction, stored by Commit; released without Commit, nothing
// of it is stored. Transactions nest; only the outermost one stores.
class DbTransaction {
public:
    virtual ~DbTransaction() = default;
    virtual void Commit() = 0;
};

// One factory instance per database.
class Factory {
public:
    virtual ~Factory() = default;
    // True when the connection was made. A connect string without address or
    // without port makes no connection.
    virtual bool connect(const QString &connectString) = 0;
    // Why the last connect gave false, in the database's own words where it
    // gave any; empty when it did not fail or the implementation cannot say.
    virtual QString lastError() const { return QString(); }
    // True while connected: asks the server, so a connection the server has
    // dropped (a restart) gives false.
    virtual bool connectionUp() = 0;
    virtual void disconnect() = 0;
    // The stored object; throws DbError when the class or identifier does not
    // exist. concurrency is the lock mode asked for (the transfer passes 4);
    // this implementation takes no locks: of several servers on one database
    // each works only on the waiting documents it took by Claim.
    virtual std::unique_ptr<StoredObject> openById(const QString &className, const QString &id,
                                                   int concurrency = -1) = 0;
    virtual std::unique_ptr<StoredObject> createNew(const QString &className) = 0;
    virtual std::unique_ptr<ClassObject> classObject(const QString &className) = 0;
    virtual std::unique_ptr<ResultSet> openQuery(const QString &className,
                                                 const QString &queryName) = 0;
    virtual std::unique_ptr<DbTransaction> transaction() = 0;
};

// Typed forms of the factory calls: OpenById<ArPara>(factory, "1").
template <class T>
std::unique_ptr<T> DbCast(std::unique_ptr<typename std::conditional<
                              std::is_base_of<ClassObject, T>::value, ClassObject, StoredObject>::type>
                              object)
{
    T *typed = dynamic_cast<T *>(object.get());
    if (!typed)
        throw DbError(QString::fromLatin1(T::ClassName), QStringLiteral("unexpected object class"));
    object.release();
    return std::unique_ptr<T>(typed);
}

// A stored object that is released (sys_Close) when it goes out of scope,
// on every way out, an error's too, unless Close released it before. Its
// properties can still be read after either.
template <class T>
class Closing {
public:
    Closing() = default;
    explicit Closing(std::unique_ptr<T> object) : object_(std::move(object)) {}
    Closing(Closing &&other) noexcept : object_(std::move(other.object_)), closed_(other.closed_) {}
    Closing &operator=(Closing &&other) noexcept
    {
        if (this != &other) {
            CloseQuietly();
            object_ = std::move(other.object_);
            closed_ = other.closed_;
        }
        return *this;
    }
    ~Closing() { CloseQuietly(); }

    T *operator->() const { return object_.get(); }
    T &operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

    void Close()
    {
        if (!object_ || closed_)
            return;
        closed_ = true;
        object_->sys_Close();
    }

private:
    // At the end of a scope, a release that fails changes nothing: the
    // object goes with its connection.
    void CloseQuietly() noexcept
    {
        try {
            Close();
        } catch (const DbError &) {
        }
    }

    std::unique_ptr<T> object_;
    bool closed_ = false;
};

template <class T>
Closing<T> OpenById(Factory &factory, const QString &id, int concurrency = -1)
{
    return Closing<T>(DbCast<T>(factory.openById(QString::fromLatin1(T::ClassName), id, concurrency)));
}

template <class T>
Closing<T> CreateNew(Factory &factory)
{
    return Closing<T>(DbCast<T>(factory.createNew(QString::fromLatin1(T::ClassName))));
}

template <class T>
std::unique_ptr<T> ClassObjectOf(Factory &factory)
{
    return DbCast<T>(factory.classObject(QString::fromLatin1(T::ClassName)));
}

// How the Qt SQL implementation stores the namespaces.
struct BackendConfig {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    // A "backend" setting that names neither: nothing connects, and the
    // reason names the value (never a silent fall-back to SQLite).
    QString unknownBackend;
    // SQLite: folder holding one database file per namespace (<NAMESPACE>.sqlite).
    QString dataDir;
    // PostgreSQL: role to log in as (empty: libpq's default, PGUSER or the
    // login name). The password comes from ~/.pgpass, PGPASSFILE or
    // PGPASSWORD, never from the settings.
    QString pgUser;
    // Put before the lower-case namespace to make the database name
    // ("ferrow", "fwarchiv"); in SQLite before the file name.
    QString dbPrefix;
    // Today's date, for the change list's weekday and the disc records.
    std::function<QDate()> today = [] { return QDate::currentDate(); };
};

std::unique_ptr<Factory> MakeSqlFactory(const BackendConfig &config);
