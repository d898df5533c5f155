// The database interface on Qt SQL: SQLite (one file per namespace) or
// PostgreSQL (one database per namespace). The tables are made on first
// connection; SCHEMA.md describes them. Every value goes in as a bound
// parameter; the only names put into statement text are table layouts fixed
// here and a database name checked to be lower-case letters, digits and '_'.
#include "archive_db.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>
#include <vector>

namespace {

const QString kFactorySource = QStringLiteral("Factory");

// PostgreSQL advisory locks of the servers that share a database, in the
// two-key space (kLockSpace, key); a waiting document's lock is its
// identifier alone, in the one-key space, which is apart from this one.
constexpr int kLockSpace = 0x746f6c76;  // "tolv"
constexpr int kBackupTurnKey = 1;       // the daily backup, in the archive
constexpr int kSchemaKey = 2;           // making the tables

// One connection to one namespace, shared by the factory and the objects it
// handed out, so that an object used after disconnect fails cleanly.
struct Session {
    BackendConfig config;
    QString connectionName;
    bool up = false;
    // What this connection holds: waiting documents taken by Claim and the
    // backup turn. On PostgreSQL each is a session advisory lock, which the
    // server gives up by itself when the connection ends.
    QSet<qint64> claimed;
    int backupTurns = 0;
    // Transactions nest: only the outermost begins and commits. An inner
    // one that ends without its commit spoils the outer one, so that a
    // caller who caught the error cannot commit half of the work.
    int transactionDepth = 0;
    bool transactionSpoilt = false;

    bool sqlite() const { return config.kind == BackendConfig::Kind::Sqlite; }
    QSqlDatabase db() const { return QSqlDatabase::database(connectionName, false); }
};

using SessionPtr = std::shared_ptr<Session>;

void RequireUp(const Session &session, const QString &source)
{
    if (!session.up)
        throw DbError(source, QStringLiteral("not connected"));
}

// Text columns hold empty text, never NULL; only a missing date or time is NULL.
void BindValues(QSqlQuery &query, const QVariantList &values)
{
    for (const QVariant &value : values)
        query.addBindValue(value.metaType().id() == QMetaType::QString && value.toString().isNull()
                               ? QVariant(QStringLiteral(""))
                               : value);
}

QSqlQuery Run(const Session &session, const QString &source, const QString &sql,
              const QVariantList &values = {})
{
    RequireUp(session, source);
    QSqlQuery query(session.db());
    // PostgreSQL prepares no table definitions; statements without values
    // are run as they are.
    if (values.isEmpty()) {
        if (!query.exec(sql))
            throw DbError(source, query.lastError().text());
        return query;
    }
    if (!query.prepare(sql))
        throw DbError(source, query.lastError().text());
    BindValues(query, values);
    if (!query.exec())
        throw DbError(source, query.lastError().text());
    return query;
}

// A statement whose only result is the number of rows it changed.
int Exec(const Session &session, const QString &source, const QString &sql, const QVariantList &values)
{
    return Run(session, source, sql, values).numRowsAffected();
}

// First column of the first row, or a null value when there is no row.
QVariant RunScalar(const Session &session, const QString &source, const QString &sql,
                   const QVariantList &values = {})
{
    QSqlQuery query = Run(session, source, sql, values);
    return query.next() ? query.value(0) : QVariant();
}

// Dates and times go into SQLite as ISO text and into PostgreSQL as DATE and
// TIME; a null date or time is stored as NULL.
QVariant DateParam(const Session &session, const QDate &date)
{
    if (!date.isValid())
        return QVariant();
    return session.sqlite() ? QVariant(date.toString(Qt::ISODate)) : QVariant(date);
}

QVariant TimeParam(const Session &session, const QTime &time)
{
    if (!time.isValid())
        return QVariant();
    return session.sqlite() ? QVariant(time.toString(QStringLiteral("HH:mm:ss"))) : QVariant(time);
}

QDate ToDate(const QVariant &value)
{
    if (value.isNull())
        return QDate();
    if (value.metaType().id() == QMetaType::QDate)
        return value.toDate();
    return QDate::fromString(value.toString().left(10), Qt::ISODate);
}

QTime ToTime(const QVariant &value)
{
    if (value.isNull())
        return QTime();
    if (value.metaType().id() == QMetaType::QTime)
        return value.toTime();
    return QTime::fromString(value.toString().left(8), Qt::ISODate);
}

// Document and record identifiers are whole numbers; their text must be one.
qint64 ToId(const QString &id, const QString &source)
{
    bool ok = false;
    const qint64 value = id.trimmed().toLongLong(&ok);
    if (!ok)
        throw DbError(source, QStringLiteral("identifier \"%1\" does not exist").arg(id));
    return value;
}

class Transaction {
public:
    Transaction(Session &session, const QString &source) : session_(session), source_(source)
    {
        RequireUp(session, source);
        if (session_.transactionDepth == 0) {
            QSqlDatabase db = session_.db();
            if (!db.transaction())
                throw DbError(source_, db.lastError().text());
            session_.transactionSpoilt = false;
        }
        ++session_.transactionDepth;
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction()
    {
        if (done_)
            return;
        if (--session_.transactionDepth == 0)
            session_.db().rollback();
        else
            session_.transactionSpoilt = true;
    }
    void Commit()
    {
        done_ = true;
        if (--session_.transactionDepth > 0)
            return;
        QSqlDatabase db = session_.db();
        if (session_.transactionSpoilt) {
            db.rollback();
            throw DbError(source_, QStringLiteral("a part of the transaction failed; nothing was stored"));
        }
        if (!db.commit()) {
            const QString why = db.lastError().text();
            db.rollback();
            throw DbError(source_, why);
        }
    }

private:
    Session &session_;
    QString source_;
    bool done_ = false;
};

// ---------------------------------------------------------------------------
// Schema

QString SchemaText(const QString &ddl, bool sqlite)
{
    QString text = ddl;
    text.replace(QStringLiteral("{ID}"), sqlite ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                                : QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    text.replace(QStringLiteral("{BLOB}"), sqlite ? QStringLiteral("BLOB") : QStringLiteral("BYTEA"));
    text.replace(QStringLiteral("{DATE}"), sqlite ? QStringLiteral("TEXT") : QStringLiteral("DATE"));
    text.replace(QStringLiteral("{TIME}"), sqlite ? QStringLiteral("TEXT") : QStringLiteral("TIME"));
    return text;
}

const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS ar_para ("
    " id TEXT PRIMARY KEY,"
    " aktdvdid TEXT NOT NULL DEFAULT '',"
    " dvdpath TEXT NOT NULL DEFAULT '',"
    " temppath TEXT NOT NULL DEFAULT '',"
    " logpath TEXT NOT NULL DEFAULT '',"
    " backuptime {TIME},"
    " lastbackup {DATE},"
    " dblogout TEXT NOT NULL DEFAULT '')",
    "INSERT INTO ar_para (id) VALUES ('1') ON CONFLICT DO NOTHING",
    "CREATE TABLE IF NOT EXISTS ar_dokumente ("
    " id {ID},"
    " firma TEXT NOT NULL DEFAULT '',"
    " belart TEXT NOT NULL DEFAULT '',"
    " belnr TEXT NOT NULL DEFAULT '',"
    " datum {DATE},"
    " picsw INTEGER NOT NULL DEFAULT 0,"
    " par1 TEXT NOT NULL DEFAULT '',"
    " par2 TEXT NOT NULL DEFAULT '',"
    " par3 TEXT NOT NULL DEFAULT '',"
    " abtnr1 TEXT NOT NULL DEFAULT '',"
    " abtnr2 TEXT NOT NULL DEFAULT '',"
    " cargotyp TEXT NOT NULL DEFAULT '',"
    " dok {BLOB},"
    " wws_id BIGINT)",
    "CREATE INDEX IF NOT EXISTS ar_dokumente_keys ON ar_dokumente (firma, belart, belnr, datum)",
    "CREATE TABLE IF NOT EXISTS ar_dokpar ("
    " dok_id BIGINT NOT NULL REFERENCES ar_dokumente (id) ON DELETE CASCADE,"
    " pos INTEGER NOT NULL,"
    " firma TEXT NOT NULL DEFAULT '',"
    " wert TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY (dok_id, pos))",
    "CREATE TABLE IF NOT EXISTS ar_cargo ("
    " dok_id BIGINT NOT NULL REFERENCES ar_dokumente (id) ON DELETE CASCADE,"
    " satz INTEGER NOT NULL,"
    " pos INTEGER NOT NULL,"
    " typ TEXT NOT NULL DEFAULT 'T',"
    " wert TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY (dok_id, satz, pos))",
    "CREATE TABLE IF NOT EXISTS ar_extind ("
    " id {ID},"
    " dok_id BIGINT NOT NULL,"
    " firma TEXT NOT NULL DEFAULT '',"
    " art TEXT NOT NULL,"
    " text TEXT NOT NULL DEFAULT '',"
    " rest TEXT NOT NULL DEFAULT '')",
    "CREATE INDEX IF NOT EXISTS ar_extind_text ON ar_extind (firma, text)",
    "CREATE TABLE IF NOT EXISTS ar_dirty ("
    " tag TEXT NOT NULL,"
    " dok_id BIGINT NOT NULL,"
    " stand BIGINT NOT NULL DEFAULT 0,"
    " PRIMARY KEY (tag, dok_id))",
    "CREATE TABLE IF NOT EXISTS ar_dvd ("
    " nr {ID},"
    " dvdid TEXT NOT NULL,"
    " erzeugt {DATE} NOT NULL,"
    " lastbackup {DATE})",
    "CREATE TABLE IF NOT EXISTS ar_backupinfo ("
    " id {ID},"
    " dvdid TEXT NOT NULL,"
    " von BIGINT NOT NULL,"
    " bis BIGINT NOT NULL,"
    " datum {DATE} NOT NULL)",
};

// Whether a table made by an earlier version already has the column.
bool HasColumn(Session &session, const QString &table, const QString &column)
{
    if (session.sqlite()) {
        QSqlQuery columns = Run(session, kFactorySource, QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table});
        while (columns.next())
            if (columns.value(0).toString() == column) return true;
        return false;
    }
    return RunScalar(session, kFactorySource,
                     QStringLiteral("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema ="
                                    " current_schema() AND table_name = ? AND column_name = ?"),
                     {table, column})
               .toLongLong() > 0;
}

// Tables made by an earlier version get the columns they lack. SQLite knows
// no ADD COLUMN IF NOT EXISTS, and on PostgreSQL even that form locks the
// table against every other connection: the table is altered only when the
// column is missing. Table and column names are constants of this file.
void AddMissingColumns(Session &session)
{
    const struct {
        const char *Table, *Column, *Definition;
    } added[] = {
        {"ar_dirty", "stand", "BIGINT NOT NULL DEFAULT 0"},
        // the waiting document an archived document came from
        {"ar_dokumente", "wws_id", "BIGINT"},
    };
    for (const auto &c : added) {
        const QString table = QString::fromLatin1(c.Table), column = QString::fromLatin1(c.Column);
        if (!HasColumn(session, table, column))
            Run(session, kFactorySource,
                QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, QString::fromLatin1(c.Definition)));
    }
    Run(session, kFactorySource,
        QStringLiteral("CREATE INDEX IF NOT EXISTS ar_dokumente_wws ON ar_dokumente (wws_id)"));
}

void CreateSchema(Session &session)
{
    Transaction transaction(session, kFactorySource);
    // Servers and tools connecting at the same moment make the tables one
    // after the other: concurrent table changes on PostgreSQL deadlock or
    // collide. The lock ends with the transaction.
    if (!session.sqlite())
        RunScalar(session, kFactorySource, QStringLiteral("SELECT pg_advisory_xact_lock(?, ?)"),
                  {kLockSpace, kSchemaKey});
    for (const char *ddl : kSchema)
        Run(session, kFactorySource, SchemaText(QString::fromLatin1(ddl), session.sqlite()));
    AddMissingColumns(session);
    transaction.Commit();
}

// ---------------------------------------------------------------------------
// Stored objects

class SqlPara final : public ArPara {
public:
    SqlPara(SessionPtr session, QString id) : session_(std::move(session)), id_(std::move(id)) {}

    void Load()
    {
        QSqlQuery query = Run(*session_, source(),
                              QStringLiteral("SELECT aktdvdid, dvdpath, temppath, logpath, backuptime,"
                                             " lastbackup, dblogout FROM ar_para WHERE id = ?"),
                              {id_});
        if (!query.next())
            throw DbError(source(), QStringLiteral("identifier \"%1\" does not exist").arg(id_));
        aktdvdid = query.value(0).toString();
        dvdpath = query.value(1).toString();
        Temppath = query.value(2).toString();
        logpath = query.value(3).toString();
        backuptime = ToTime(query.value(4));
        lastbackup = ToDate(query.value(5));
        DBLogout = query.value(6).toString();
    }

    QString SYS_Id() const override { return id_; }

    void sys_Save() override
    {
        if (closed_)
            throw DbError(source(), QStringLiteral("object was released"));
        const int rows = Exec(*session_, source(),
                              QStringLiteral("UPDATE ar_para SET aktdvdid = ?, dvdpath = ?, temppath = ?,"
                                             " logpath = ?, backuptime = ?, lastbackup = ?, dblogout = ?"
                                             " WHERE id = ?"),
                              {aktdvdid, dvdpath, Temppath, logpath, TimeParam(*session_, backuptime),
                               DateParam(*session_, lastbackup), DBLogout, id_});
        if (rows == 0)
            throw DbError(source(), QStringLiteral("identifier \"%1\" does not exist").arg(id_));
    }

    void sys_Close() override { closed_ = true; }

    void sys_DeleteId(const QString &id) override
    {
        if (Exec(*session_, source(), QStringLiteral("DELETE FROM ar_para WHERE id = ?"), {id}) == 0)
            throw DbError(source(), QStringLiteral("identifier \"%1\" does not exist").arg(id));
    }

    // Stored form: each window as minutes after midnight "from-to", windows
    // separated by ';' (for example "1320-1410;120-180").
    QString GetDBLogout(const QString &storedForm) override
    {
        QStringList shown;
        for (const QString &window : storedForm.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList ends = window.split(QLatin1Char('-'));
            bool okFrom = false, okTo = false;
            const int from = ends.value(0).toInt(&okFrom);
            const int to = ends.value(1).toInt(&okTo);
            if (ends.size() != 2 || !okFrom || !okTo)
                return storedForm;  // not written by SetDBLogout: show it as it is
            shown << ClockText(from) + QLatin1Char('-') + ClockText(to);
        }
        return shown.join(QLatin1Char(','));
    }

    bool SetDBLogout(const QString &text) override
    {
        static const QRegularExpression windowPattern(
            QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})\\s*-\\s*(\\d{1,2}):(\\d{2})\\s*$"));
        QStringList stored;
        for (const QString &window : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (window.trimmed().isEmpty())
                continue;
            const QRegularExpressionMatch match = windowPattern.match(window);
            if (!match.hasMatch())
                return false;
            const int h1 = match.captured(1).toInt(), m1 = match.captured(2).toInt();
            const int h2 = match.captured(3).toInt(), m2 = match.captured(4).toInt();
            if (h1 > 23 || h2 > 23 || m1 > 59 || m2 > 59)
                return false;
            stored << QStringLiteral("%1-%2").arg(h1 * 60 + m1).arg(h2 * 60 + m2);
        }
        const QString storedForm = stored.join(QLatin1Char(';'));
        Exec(*session_, source(), QStringLiteral("UPDATE ar_para SET dblogout = ? WHERE id = ?"),
            {storedForm, id_});
        DBLogout = storedForm;
        return true;
    }

private:
    static QString source() { return QString::fromLatin1(ClassName); }
    static QString ClockText(int minutes)
    {
        return QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }

    SessionPtr session_;
    QString id_;
    bool closed_ = false;
};

class SqlDokument;

// The stream is read from the database the first time it is used.
class SqlDokStream final : public DokStream {
public:
    explicit SqlDokStream(SqlDokument &owner) : owner_(owner) {}

    QString Read(int n) override { return QString::fromLatin1(Bytes().left(qMax(0, n))); }

    void FileWrite(const QString &path) override
    {
        const QByteArray bytes = Bytes();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
            !file.flush())
            throw DbError(source(), QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }

    void FileRead(const QString &path) override
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw DbError(source(), QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw DbError(source(), QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        SetBytes(bytes);
    }

    QByteArray Bytes() override;
    void SetBytes(const QByteArray &bytes) override
    {
        bytes_ = bytes;
        loaded_ = true;
        changed_ = true;
    }

    bool changed() const { return changed_; }
    void MarkStored() { changed_ = false; }

private:
    static QString source() { return QString::fromLatin1(ArDokument::ClassName); }

    SqlDokument &owner_;
    QByteArray bytes_;
    bool loaded_ = false;
    bool changed_ = false;
};

// "%PDF" starts a PDF file; "II*\0" and "MM\0*" a TIFF file.
QString ImageType(const QByteArray &head)
{
    if (head.startsWith("%PDF"))
        return QStringLiteral("pdf");
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return QStringLiteral("tif");
    return QString();
}

QVariant CargoValue(const QString &type, const QString &text)
{
    if (type == QLatin1String("N"))
        return QVariant(text.toDouble());
    if (type == QLatin1String("D"))
        return QVariant(QDate::fromString(text, Qt::ISODate));
    return QVariant(text);
}

// Cargo elements keep their kind: 'N' number (decimal point '.'), 'D' date
// (yyyy-mm-dd), 'T' text.
std::pair<QString, QString> CargoColumns(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return {QStringLiteral("N"), QString::number(value.toDouble(), 'g', 17)};
    case QMetaType::QDate:
        return {QStringLiteral("D"), value.toDate().toString(Qt::ISODate)};
    default:
        return {QStringLiteral("T"), value.toString()};
    }
}

class SqlDokument final : public ArDokument {
public:
    SqlDokument(SessionPtr session, QString id)
        : session_(std::move(session)), id_(std::move(id)), stream_(*this)
    {
    }

    void Load()
    {
        QSqlQuery query = Run(*session_, source(),
                              QStringLiteral("SELECT firma, belart, belnr, datum, picsw, par1, par2, par3,"
                                             " abtnr1, abtnr2, cargotyp, wws_id FROM ar_dokumente WHERE id = ?"),
                              {ToId(id_, source())});
        if (!query.next())
            throw DbError(source(), QStringLiteral("identifier \"%1\" does not exist").arg(id_));
        Firma = query.value(0).toString();
        belart = query.value(1).toString();
        belnr = query.value(2).toString();
        Datum = ToDate(query.value(3));
        Picsw = query.value(4).toInt();
        Par1 = query.value(5).toString();
        Par2 = query.value(6).toString();
        Par3 = query.value(7).toString();
        Abtnr1 = query.value(8).toString();
        Abtnr2 = query.value(9).toString();
        cargotyp = query.value(10).toString();
        WwsId = query.value(11).isNull() ? QString() : QString::number(query.value(11).toLongLong());
    }

    QString SYS_Id() const override { return id_; }

    void sys_Save() override
    {
        if (closed_)
            throw DbError(source(), QStringLiteral("object was released"));
        Transaction transaction(*session_, source());
        const QVariant wwsId = WwsId.isEmpty() ? QVariant(QMetaType(QMetaType::LongLong))
                                               : QVariant(ToId(WwsId, source()));
        const QVariantList values = {Firma, belart, belnr, DateParam(*session_, Datum), Picsw, Par1,
                                     Par2,  Par3,   Abtnr1, Abtnr2, cargotyp, wwsId};
        QString newId = id_;
        if (id_.isEmpty()) {
            QVariantList insertValues = values;
            insertValues << stream_.Bytes();
            const QVariant inserted =
                RunScalar(*session_, source(),
                          QStringLiteral("INSERT INTO ar_dokumente (firma, belart, belnr, datum, picsw,"
                                         " par1, par2, par3, abtnr1, abtnr2, cargotyp, wws_id, dok)"
                                         " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"),
                          insertValues);
            if (inserted.isNull())
                throw DbError(source(), QStringLiteral("no identifier for the new document"));
            newId = QString::number(inserted.toLongLong());
        } else {
            const qint64 id = ToId(id_, source());
            QVariantList updateValues = values;
            updateValues << id;
            const int rows = Exec(*session_, source(),
                                  QStringLiteral("UPDATE ar_dokumente SET firma = ?, belart = ?, belnr = ?,"
                                                 " datum = ?, picsw = ?, par1 = ?, par2 = ?, par3 = ?,"
                                                 " abtnr1 = ?, abtnr2 = ?, cargotyp = ?, wws_id = ? WHERE id = ?"),
                                  updateValues);
            if (rows == 0)
                throw DbError(source(), QStringLiteral("identifier \"%1\" does not exist").arg(id_));
            if (stream_.changed())
                Exec(*session_, source(), QStringLiteral("UPDATE ar_dokumente SET dok = ? WHERE id = ?"),
                    {stream_.Bytes(), id});
            // A changed document goes into today's change list, so that the
            // day's backup takes it again.
            Exec(*session_, source(),
                QStringLiteral("INSERT INTO ar_dirty (tag, dok_id) VALUES (?, ?)"
                               " ON CONFLICT (tag, dok_id) DO UPDATE SET stand = ar_dirty.stand + 1"),
                {WeekdayCode(session_->config.today()), id});
        }
        const qint64 id = ToId(newId, source());
        if (parChanged_) {
            Exec(*session_, source(), QStringLiteral("DELETE FROM ar_dokpar WHERE dok_id = ?"), {id});
            for (int pos = 1; pos <= par_.count(); ++pos)
                Exec(*session_, source(),
                    QStringLiteral("INSERT INTO ar_dokpar (dok_id, pos, firma, wert) VALUES (?, ?, ?, ?)"),
                    {id, pos, parFirma_, par_.item(pos).toString()});
        }
        if (cargoChanged_) {
            Exec(*session_, source(), QStringLiteral("DELETE FROM ar_cargo WHERE dok_id = ?"), {id});
            for (int satz = 1; satz <= cargo_.size(); ++satz) {
                const ListObject &record = cargo_.at(satz - 1);
                for (int pos = 1; pos <= record.count(); ++pos) {
                    const auto [type, text] = CargoColumns(record.item(pos));
                    Exec(*session_, source(),
                        QStringLiteral("INSERT INTO ar_cargo (dok_id, satz, pos, typ, wert) VALUES (?, ?, ?, ?, ?)"),
                        {id, satz, pos, type, text});
                }
            }
        }
        transaction.Commit();
        id_ = newId;
        stream_.MarkStored();
        parChanged_ = false;
        cargoChanged_ = false;
    }

    void sys_Close() override { closed_ = true; }

    void sys_DeleteId(const QString &id) override
    {
        const qint64 number = ToId(id, source());
        Transaction transaction(*session_, source());
        Exec(*session_, source(), QStringLiteral("DELETE FROM ar_dokpar WHERE dok_id = ?"), {number});
        Exec(*session_, source(), QStringLiteral("DELETE FROM ar_cargo WHERE dok_id = ?"), {number});
        Exec(*session_, source(), QStringLiteral("DELETE FROM ar_dirty WHERE dok_id = ?"), {number});
        if (Exec(*session_, source(), QStringLiteral("DELETE FROM ar_dokumente WHERE id = ?"), {number}) == 0)
            throw DbError(source(), QStringLiteral("identifier \"%1\" does not exist").arg(id));
        transaction.Commit();
    }

    DokStream &dok() override { return stream_; }

    ListObject Par() override
    {
        if (parChanged_ || id_.isEmpty())
            return par_;
        QSqlQuery query = Run(*session_, source(),
                              QStringLiteral("SELECT wert FROM ar_dokpar WHERE dok_id = ? ORDER BY pos"),
                              {ToId(id_, source())});
        QVariantList items;
        while (query.next())
            items << query.value(0).toString();
        return ListObject(items);
    }

    int GetCargoAnz(const QString &id) override
    {
        return RunScalar(*session_, source(),
                         QStringLiteral("SELECT COUNT(DISTINCT satz) FROM ar_cargo WHERE dok_id = ?"),
                         {ToId(id, source())})
            .toInt();
    }

    ListObject GetCargo(const QString &id, int n) override
    {
        const int count = GetCargoAnz(id);
        if (n < 1 || n > count)
            throw DbError(source(), QStringLiteral("no cargo record %1 of %2").arg(n).arg(count));
        QSqlQuery query = Run(*session_, source(),
                              QStringLiteral("SELECT typ, wert FROM ar_cargo WHERE dok_id = ? AND satz = ?"
                                             " ORDER BY pos"),
                              {ToId(id, source()), n});
        QVariantList items;
        while (query.next())
            items << CargoValue(query.value(0).toString(), query.value(1).toString());
        return ListObject(items);
    }

    void SetPara(const QString &firma, ListObject &list) override
    {
        par_ = list;
        parFirma_ = firma;
        parChanged_ = true;
    }

    void SetCargo(const QList<ListObject> &records) override
    {
        cargo_ = records;
        cargoChanged_ = true;
    }

    QString GetDoktyp(const QString &id) override
    {
        QSqlQuery query = Run(*session_, source(),
                              QStringLiteral("SELECT substr(dok, 1, 4) FROM ar_dokumente WHERE id = ?"),
                              {ToId(id, source())});
        if (!query.next())
            throw DbError(source(), QStringLiteral("identifier \"%1\" does not exist").arg(id));
        return ImageType(query.value(0).toByteArray());
    }

    QByteArray LoadStream()
    {
        if (id_.isEmpty())
            return QByteArray();
        return RunScalar(*session_, source(), QStringLiteral("SELECT dok FROM ar_dokumente WHERE id = ?"),
                         {ToId(id_, source())})
            .toByteArray();
    }

private:
    static QString source() { return QString::fromLatin1(ClassName); }

    SessionPtr session_;
    QString id_;
    bool closed_ = false;
    SqlDokStream stream_;
    ListObject par_;
    QString parFirma_;
    bool parChanged_ = false;
    QList<ListObject> cargo_;
    bool cargoChanged_ = false;
};

QByteArray SqlDokStream::Bytes()
{
    if (!loaded_) {
        bytes_ = owner_.LoadStream();
        loaded_ = true;
    }
    return bytes_;
}

// ---------------------------------------------------------------------------
// Class objects


class SqlParaClass final : public ArParaClass {
public:
    explicit SqlParaClass(SessionPtr session) : session_(std::move(session)) {}

    // PostgreSQL counts how often a connection took the lock; SQLite needs
    // none, one server works on a data folder.
    bool TakeBackupTurn() override
    {
        RequireUp(*session_, source());
        if (session_->sqlite())
            return true;
        if (!RunScalar(*session_, source(), QStringLiteral("SELECT pg_try_advisory_lock(?, ?)"),
                       {kLockSpace, kBackupTurnKey})
                 .toBool())
            return false;
        ++session_->backupTurns;
        return true;
    }

    void EndBackupTurn() override
    {
        if (session_->backupTurns == 0)
            return;
        --session_->backupTurns;
        Exec(*session_, source(), QStringLiteral("SELECT pg_advisory_unlock(?, ?)"), {kLockSpace, kBackupTurnKey});
    }

private:
    static QString source() { return QString::fromLatin1(ClassName); }
    SessionPtr session_;
};

class SqlDokumenteClass final : public ArDokumenteClass {
public:
    explicit SqlDokumenteClass(SessionPtr session) : session_(std::move(session)) {}

    QString FirstID() override
    {
        const QVariant id = RunScalar(*session_, source(), QStringLiteral("SELECT MIN(id) FROM ar_dokumente"));
        return id.isNull() ? QString() : QString::number(id.toLongLong());
    }

    QString Claim(const QSet<QString> &passOver) override
    {
        qint64 after = 0;
        for (;;) {
            QSqlQuery batch = Run(*session_, source(),
                                  QStringLiteral("SELECT id FROM ar_dokumente WHERE id > ? ORDER BY id LIMIT ?"),
                                  {after, kClaimBatch});
            bool any = false;
            while (batch.next()) {
                any = true;
                after = batch.value(0).toLongLong();
                if (!session_->claimed.contains(after) && !passOver.contains(QString::number(after)) &&
                    TryLock(after)) {
                    session_->claimed.insert(after);
                    return QString::number(after);
                }
            }
            if (!any)
                return QString();
        }
    }

    void Release(const QString &id) override
    {
        bool ok = false;
        const qint64 number = id.toLongLong(&ok);
        if (!ok || !session_->claimed.remove(number) || session_->sqlite())
            return;
        Exec(*session_, source(), QStringLiteral("SELECT pg_advisory_unlock(CAST(? AS BIGINT))"), {number});
    }

    QString GetDokId(const QString &firma, const QString &belart, const QString &belnr,
                     const QDate &datum) override
    {
        QVariant id;
        if (datum.isValid())
            id = RunScalar(*session_, source(),
                           QStringLiteral("SELECT MIN(id) FROM ar_dokumente WHERE firma = ? AND belart = ?"
                                          " AND belnr = ? AND datum = ?"),
                           {firma, belart, belnr, DateParam(*session_, datum)});
        else
            id = RunScalar(*session_, source(),
                           QStringLiteral("SELECT MIN(id) FROM ar_dokumente WHERE firma = ? AND belart = ?"
                                          " AND belnr = ? AND datum IS NULL"),
                           {firma, belart, belnr});
        return id.isNull() ? QString() : QString::number(id.toLongLong());
    }

    QString GetDokIdByWwsId(const QString &wwsId) override
    {
        const QVariant id = RunScalar(*session_, source(),
                                      QStringLiteral("SELECT MIN(id) FROM ar_dokumente WHERE wws_id = ?"),
                                      {ToId(wwsId, source())});
        return id.isNull() ? QString() : QString::number(id.toLongLong());
    }

    qint64 Anzahl() override
    {
        return RunScalar(*session_, source(), QStringLiteral("SELECT COUNT(*) FROM ar_dokumente")).toLongLong();
    }

    qint64 lastid() override
    {
        return RunScalar(*session_, source(), QStringLiteral("SELECT MAX(id) FROM ar_dokumente")).toLongLong();
    }

    QList<qint64> DocumentIds(qint64 from, qint64 to) override
    {
        QSqlQuery query = Run(*session_, source(),
                              QStringLiteral("SELECT id FROM ar_dokumente WHERE id >= ? AND id <= ? ORDER BY id"),
                              {from, to});
        QList<qint64> ids;
        while (query.next())
            ids << query.value(0).toLongLong();
        return ids;
    }

    QString SetBackupInfo(const QString &dvdId, qint64 from, qint64 to) override
    {
        if (dvdId.isEmpty() || from > to)
            return QString();
        const QVariant today = DateParam(*session_, session_->config.today());
        // A backup that is tried again the same day records the same range
        // once: the row it made before is given back.
        const QVariant existing =
            RunScalar(*session_, source(),
                      QStringLiteral("SELECT MIN(id) FROM ar_backupinfo WHERE dvdid = ? AND von = ? AND bis = ?"
                                     " AND datum = ?"),
                      {dvdId, from, to, today});
        if (!existing.isNull())
            return QString::number(existing.toLongLong());
        QSqlQuery query = Run(*session_, source(),
                              QStringLiteral("INSERT INTO ar_backupinfo (dvdid, von, bis, datum)"
                                             " VALUES (?, ?, ?, ?) RETURNING id"),
                              {dvdId, from, to, today});
        return query.next() ? QString::number(query.value(0).toLongLong()) : QString();
    }

private:
    static QString source() { return QString::fromLatin1(ClassName); }

    // Waiting documents are looked at this many at a time, lowest first.
    static constexpr int kClaimBatch = 64;

    // SQLite: one server per data folder, nothing to lock. PostgreSQL: the
    // advisory lock keyed by the identifier alone (the single 64-bit key
    // space, apart from the two-key space of the backup turn). The holder
    // deletes the document before it unlocks, so a document that is gone
    // once the lock is ours was transferred by the holder meanwhile.
    bool TryLock(qint64 id)
    {
        if (session_->sqlite())
            return true;
        if (!RunScalar(*session_, source(), QStringLiteral("SELECT pg_try_advisory_lock(CAST(? AS BIGINT))"), {id})
                 .toBool())
            return false;
        if (!RunScalar(*session_, source(), QStringLiteral("SELECT id FROM ar_dokumente WHERE id = ?"), {id})
                 .isNull())
            return true;
        Exec(*session_, source(), QStringLiteral("SELECT pg_advisory_unlock(CAST(? AS BIGINT))"), {id});
        return false;
    }

    SessionPtr session_;
};

class SqlExtindClass final : public ArExtindClass {
public:
    explicit SqlExtindClass(SessionPtr session) : session_(std::move(session)) {}

    void setind(const QString &firma, const QString &text, const QString &dokId) override
    {
        AddEntries(firma, {{IndexEntry::Kind::Setind, text, QString()}}, dokId);
    }
    void SetIndRE(const QString &firma, const QString &text, const QString &rest, const QString &dokId) override
    {
        AddEntries(firma, {{IndexEntry::Kind::RE, text, rest}}, dokId);
    }
    void SetIndER(const QString &firma, const QString &text, const QString &rest, const QString &dokId) override
    {
        AddEntries(firma, {{IndexEntry::Kind::ER, text, rest}}, dokId);
    }
    void SetExtind(const QString &firma, const QString &line, const QString &dokId) override
    {
        AddEntries(firma, {{IndexEntry::Kind::Extind, line, QString()}}, dokId);
    }

    // Rows go in by statements of up to kRowsPerStatement rows each: a
    // journal of tens of thousands of lines is a few hundred statements, not
    // one round trip per line.
    void AddEntries(const QString &firma, const QList<IndexEntry> &entries, const QString &dokId) override
    {
        Transaction transaction(*session_, source());
        const qint64 id = ToId(dokId, source());
        for (qsizetype first = 0; first < entries.size(); first += kRowsPerStatement) {
            const qsizetype rows = qMin<qsizetype>(kRowsPerStatement, entries.size() - first);
            QString sql = QStringLiteral("INSERT INTO ar_extind (dok_id, firma, art, text, rest) VALUES ");
            QVariantList values;
            for (qsizetype row = 0; row < rows; ++row) {
                const IndexEntry &entry = entries.at(first + row);
                sql += row == 0 ? QStringLiteral("(?, ?, ?, ?, ?)") : QStringLiteral(", (?, ?, ?, ?, ?)");
                values << id << firma << QString::fromLatin1(ArtName(entry.kind)) << entry.text << entry.rest;
            }
            Exec(*session_, source(), sql, values);
        }
        transaction.Commit();
    }

private:
    // Few enough that binding stays cheap: Qt's SQLite driver looks up each
    // value's name among all of the statement's, so the cost of a statement
    // grows with the square of its values.
    static constexpr qsizetype kRowsPerStatement = 25;

    static QString source() { return QString::fromLatin1(ClassName); }

    // The art column names the method that made the entry.
    static const char *ArtName(IndexEntry::Kind kind)
    {
        switch (kind) {
        case IndexEntry::Kind::Setind: return "setind";
        case IndexEntry::Kind::RE: return "RE";
        case IndexEntry::Kind::ER: return "ER";
        case IndexEntry::Kind::Extind: return "extind";
        }
        return "";
    }

    SessionPtr session_;
};

class SqlDirtyClass final : public ArDirtyClass {
public:
    explicit SqlDirtyClass(SessionPtr session) : session_(std::move(session)) {}

    void KillDay(const QString &weekdayCode, const QList<DirtyEntry> &entries) override
    {
        const QString source = QString::fromLatin1(ClassName);
        Transaction transaction(*session_, source);
        for (const DirtyEntry &entry : entries)
            Exec(*session_, source,
                QStringLiteral("DELETE FROM ar_dirty WHERE tag = ? AND dok_id = ? AND stand = ?"),
                {weekdayCode, entry.id, entry.stand});
        transaction.Commit();
    }

private:
    SessionPtr session_;
};

class SqlDvdClass final : public ArDvdClass {
public:
    explicit SqlDvdClass(SessionPtr session) : session_(std::move(session)) {}

    QString GetDvdId(qint64 number) override
    {
        return RunScalar(*session_, source(), QStringLiteral("SELECT dvdid FROM ar_dvd WHERE nr = ?"), {number})
            .toString();
    }

    bool DvDKill(qint64 number) override
    {
        return Exec(*session_, source(), QStringLiteral("DELETE FROM ar_dvd WHERE nr = ?"), {number}) > 0;
    }

    bool DvDAdd(const QString &dvdId) override
    {
        if (dvdId.isEmpty())
            return false;
        return Exec(*session_, source(), QStringLiteral("INSERT INTO ar_dvd (dvdid, erzeugt) VALUES (?, ?)"),
                    {dvdId, DateParam(*session_, session_->config.today())}) > 0;
    }

    void SetLastbackup(const QString &dvdId) override
    {
        Exec(*session_, source(), QStringLiteral("UPDATE ar_dvd SET lastbackup = ? WHERE dvdid = ?"),
            {DateParam(*session_, session_->config.today()), dvdId});
    }

private:
    static QString source() { return QString::fromLatin1(ClassName); }
    SessionPtr session_;
};

// ---------------------------------------------------------------------------
// Stored queries: the rows are read whole by execute, so no statement stays
// open on the connection between calls.

struct QueryDefinition {
    const char *className;
    const char *queryName;
    int parameters;
    const char *sql;
    // Per column: 'I' identifier text, 'N' whole number, 'T' text, 'D' date.
    const char *columns;
};

const QueryDefinition kQueries[] = {
    {ArDirtyClass::ClassName, ArDirtyClass::QueryDirty, 1,
     "SELECT dok_id, stand FROM ar_dirty WHERE tag = ? ORDER BY dok_id", "NN"},
    {ArDokumenteClass::ClassName, ArDokumenteClass::QueryAlle, 0,
     "SELECT id, firma, belart, belnr, datum, picsw FROM ar_dokumente ORDER BY id", "ITTTDN"},
    {ArDvdClass::ClassName, ArDvdClass::QueryListe, 0,
     "SELECT nr, nr, dvdid, erzeugt, lastbackup FROM ar_dvd ORDER BY nr", "INTDD"},
};

class SqlResultSet final : public ResultSet {
public:
    SqlResultSet(SessionPtr session, const QueryDefinition &definition)
        : session_(std::move(session)), definition_(definition)
    {
    }

    void execute(const QVariantList &parameters) override
    {
        if (parameters.size() != definition_.parameters)
            throw DbError(source(), QStringLiteral("query %1 takes %2 parameters")
                                        .arg(QString::fromLatin1(definition_.queryName))
                                        .arg(definition_.parameters));
        QSqlQuery query = Run(*session_, source(), QString::fromLatin1(definition_.sql), parameters);
        rows_.clear();
        const QByteArray columns(definition_.columns);
        while (query.next()) {
            QVariantList row;
            for (int i = 0; i < columns.size(); ++i) {
                const QVariant value = query.value(i);
                switch (columns.at(i)) {
                case 'I': row << QString::number(value.toLongLong()); break;
                case 'N': row << QVariant(value.toLongLong()); break;
                case 'D': row << (value.isNull() ? QVariant() : QVariant(ToDate(value))); break;
                default: row << value.toString(); break;
                }
            }
            rows_.push_back(row);
        }
        current_ = -1;
        executed_ = true;
    }

    bool next() override
    {
        if (!executed_)
            throw DbError(source(), QStringLiteral("query not executed"));
        if (current_ < static_cast<int>(rows_.size()))
            ++current_;
        return current_ < static_cast<int>(rows_.size());
    }

    QVariant column(int number) override
    {
        if (current_ < 0 || current_ >= static_cast<int>(rows_.size()))
            throw DbError(source(), QStringLiteral("no current row"));
        const QVariantList &row = rows_.at(current_);
        if (number < 1 || number > row.size())
            throw DbError(source(), QStringLiteral("no column %1").arg(number));
        return row.at(number - 1);
    }

    void close() override
    {
        rows_.clear();
        current_ = -1;
        executed_ = false;
    }

private:
    QString source() const { return QString::fromLatin1(definition_.className); }

    SessionPtr session_;
    const QueryDefinition &definition_;
    std::vector<QVariantList> rows_;
    int current_ = -1;
    bool executed_ = false;
};

// ---------------------------------------------------------------------------
// The factory

struct ConnectTarget {
    QString address, port, nameSpace;
};

// "cn_iptcp:" address "[" port "]:" namespace; false when it is not of that form.
bool ParseConnectString(const QString &text, ConnectTarget &target)
{
    static const QRegularExpression pattern(QStringLiteral("^cn_iptcp:([^\\[]*)\\[([^\\]]*)\\]:(.*)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    target = {match.captured(1).trimmed(), match.captured(2).trimmed(), match.captured(3)};
    return true;
}

// Database and file names are made from the prefix and the namespace; both
// must be plain names, since a database name cannot be a bound value.
QString DatabaseName(const BackendConfig &config, const QString &nameSpace)
{
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9_]{1,60}$"));
    const QString name = (config.dbPrefix + nameSpace).toLower();
    return plain.match(name).hasMatch() ? name : QString();
}

std::atomic<int> connectionCounter{0};

class SqlTransaction final : public DbTransaction {
public:
    explicit SqlTransaction(SessionPtr session)
        : session_(std::move(session)), transaction_(*session_, kFactorySource)
    {
    }
    void Commit() override { transaction_.Commit(); }

private:
    SessionPtr session_;  // kept alive for the transaction's end
    Transaction transaction_;
};

class SqlFactory final : public Factory {
public:
    explicit SqlFactory(BackendConfig config) { session_->config = std::move(config); }
    ~SqlFactory() override { disconnect(); }

    bool connect(const QString &connectString) override
    {
        disconnect();
        lastError_.clear();
        ConnectTarget target;
        if (!session_->config.unknownBackend.isEmpty())
            return Refuse(QStringLiteral("backend \"%1\" is not known (sqlite or postgres)")
                              .arg(session_->config.unknownBackend));
        if (!ParseConnectString(connectString, target))
            return Refuse(QStringLiteral("\"%1\" is not of the form cn_iptcp:address[port]:namespace")
                              .arg(connectString));
        if (target.address.isEmpty())
            return Refuse(QStringLiteral("no address"));
        if (target.port.isEmpty())
            return Refuse(QStringLiteral("no port"));
        const QString databaseName = DatabaseName(session_->config, target.nameSpace);
        if (databaseName.isEmpty())
            return Refuse(QStringLiteral("database name \"%1\" is not lower-case letters, digits and _")
                              .arg(session_->config.dbPrefix + target.nameSpace));
        const QString name = QStringLiteral("tolvane-%1").arg(++connectionCounter);
        bool opened = session_->sqlite() ? OpenSqlite(name, target, databaseName)
                                         : OpenPostgres(name, target, databaseName);
        if (!opened) {
            QSqlDatabase::removeDatabase(name);
            return false;
        }
        session_->connectionName = name;
        session_->up = true;
        try {
            CreateSchema(*session_);
        } catch (const DbError &error) {
            disconnect();
            return Refuse(QStringLiteral("tables could not be made: ") + error.description());
        }
        return true;
    }

    QString lastError() const override { return lastError_; }

    bool connectionUp() override
    {
        if (!session_->up || !session_->db().isOpen())
            return false;
        if (session_->transactionDepth > 0)
            return true;  // in the middle of work; the work itself will fail
        QSqlQuery probe(session_->db());
        return probe.exec(QStringLiteral("SELECT 1"));
    }

    void disconnect() override
    {
        if (session_->connectionName.isEmpty())
            return;
        session_->up = false;
        {
            QSqlDatabase db = session_->db();
            // The server lets a session's advisory locks go only when its
            // backend process has ended, some time after the connection is
            // closed; let go of them first, so that another server may take
            // them at once. A failure changes nothing: the end of the
            // backend still releases them.
            if (!session_->sqlite() && db.isOpen())
                QSqlQuery(db).exec(QStringLiteral("SELECT pg_advisory_unlock_all()"));
            db.close();
        }
        QSqlDatabase::removeDatabase(session_->connectionName);
        session_->connectionName.clear();
        // Objects handed out keep the old session and fail as not connected.
        auto fresh = std::make_shared<Session>();
        fresh->config = session_->config;
        session_ = fresh;
    }

    std::unique_ptr<StoredObject> openById(const QString &className, const QString &id, int) override
    {
        RequireUp(*session_, className);
        if (className == QLatin1String(ArPara::ClassName)) {
            auto para = std::make_unique<SqlPara>(session_, id);
            para->Load();
            return para;
        }
        if (className == QLatin1String(ArDokument::ClassName)) {
            auto dokument = std::make_unique<SqlDokument>(session_, id);
            dokument->Load();
            return dokument;
        }
        throw DbError(className, QStringLiteral("class has no stored objects"));
    }

    std::unique_ptr<StoredObject> createNew(const QString &className) override
    {
        RequireUp(*session_, className);
        if (className == QLatin1String(ArDokument::ClassName))
            return std::make_unique<SqlDokument>(session_, QString());
        // The parameters are the one object "1", made with the tables.
        throw DbError(className, QStringLiteral("class has no new objects"));
    }

    std::unique_ptr<ClassObject> classObject(const QString &className) override
    {
        RequireUp(*session_, className);
        if (className == QLatin1String(ArDokumenteClass::ClassName))
            return std::make_unique<SqlDokumenteClass>(session_);
        if (className == QLatin1String(ArExtindClass::ClassName))
            return std::make_unique<SqlExtindClass>(session_);
        if (className == QLatin1String(ArDirtyClass::ClassName))
            return std::make_unique<SqlDirtyClass>(session_);
        if (className == QLatin1String(ArDvdClass::ClassName))
            return std::make_unique<SqlDvdClass>(session_);
        if (className == QLatin1String(ArPara::ClassName))
            return std::make_unique<SqlParaClass>(session_);
        throw DbError(className, QStringLiteral("class does not exist"));
    }

    std::unique_ptr<ResultSet> openQuery(const QString &className, const QString &queryName) override
    {
        RequireUp(*session_, className);
        for (const QueryDefinition &definition : kQueries)
            if (className == QLatin1String(definition.className) &&
                queryName == QLatin1String(definition.queryName))
                return std::make_unique<SqlResultSet>(session_, definition);
        throw DbError(className, QStringLiteral("query %1 does not exist").arg(queryName));
    }

    std::unique_ptr<DbTransaction> transaction() override
    {
        return std::make_unique<SqlTransaction>(session_);
    }

private:
    // The address and port name no server for SQLite, but they are still
    // required, so that missing settings fail as they do with a server.
    bool OpenSqlite(const QString &name, const ConnectTarget &, const QString &databaseName)
    {
        const QString dir = session_->config.dataDir;
        if (dir.isEmpty())
            return Refuse(QStringLiteral("no data folder (datadir)"));
        if (!QDir().mkpath(dir))
            return Refuse(QStringLiteral("data folder (datadir) \"%1\" cannot be made").arg(dir));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        const QString file = QDir(dir).filePath(databaseName + QStringLiteral(".sqlite"));
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open())
            return Refuse(file + QStringLiteral(": ") + db.lastError().text());
        // Opening succeeds on a file that is no database; the first
        // statement finds out.
        QSqlQuery pragma(db);
        if (!pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
            return Refuse(file + QStringLiteral(": ") + pragma.lastError().text());
        return true;
    }

    bool OpenPostgres(const QString &name, const ConnectTarget &target, const QString &databaseName)
    {
        bool portOk = false;
        const int port = target.port.toInt(&portOk);
        if (!portOk || port <= 0 || port > 65535)
            return Refuse(QStringLiteral("port \"%1\" is not a number from 1 to 65535").arg(target.port));
        auto configure = [&](QSqlDatabase &db, const QString &database) {
            db.setHostName(target.address);
            db.setPort(port);
            db.setDatabaseName(database);
            if (!session_->config.pgUser.isEmpty())
                db.setUserName(session_->config.pgUser);
            db.setConnectOptions(QStringLiteral("connect_timeout=5"));
        };
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            configure(db, databaseName);
            if (db.open())
                return true;
            const QString why = db.lastError().text();
            if (!why.contains(QLatin1String("does not exist")))
                return Refuse(why.trimmed());
        }
        // First use of this namespace on the server: make its database.
        const QString maintenance = name + QStringLiteral("-create");
        bool created = false;
        {
            QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), maintenance);
            configure(admin, QStringLiteral("postgres"));
            if (admin.open()) {
                QSqlQuery create(admin);
                created = create.exec(QStringLiteral("CREATE DATABASE ") + databaseName);
                if (!created)
                    Refuse(create.lastError().text().trimmed());
            } else {
                Refuse(admin.lastError().text().trimmed());
            }
            admin.close();
        }
        QSqlDatabase::removeDatabase(maintenance);
        // Another server may have made it at the same moment: open it all
        // the same. Otherwise the reason kept is why it could not be made.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.open())
            return true;
        if (created)
            Refuse(db.lastError().text().trimmed());
        return false;
    }

    // Keeps why the connection was not made; gives false.
    bool Refuse(const QString &why)
    {
        lastError_ = why;
        return false;
    }

    SessionPtr session_ = std::make_shared<Session>();
    QString lastError_;
};

}  // namespace

std::unique_ptr<Factory> MakeSqlFactory(const BackendConfig &config)
{
    return std::make_unique<SqlFactory>(config);
}
