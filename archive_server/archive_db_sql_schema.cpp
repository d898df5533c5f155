// The statement helpers, the SQLite and PostgreSQL dialect values and the
// tables of the Qt SQL database interface (SCHEMA.md describes them). Every
// value goes in as a bound parameter; the only names put into statement text
// are table layouts fixed here.
#include "archive_db_sql.h"

#include <QSqlRecord>

namespace sqldb {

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
              const QVariantList &values)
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

namespace {

// A statement whose result is read at once, run on PostgreSQL through the
// connection's prepared statement of the same text: Qt's driver otherwise
// sends PREPARE, EXECUTE and DEALLOCATE for each run, three round trips to
// the server where one will do. The result is read and let go before this
// returns, so a kept statement is never in use twice. SQLite prepares
// inside the process; there Run serves.
template <class Read>
auto RunPrepared(const Session &session, const QString &source, const QString &sql, const QVariantList &values,
                 Read read)
{
    if (session.sqlite() || values.isEmpty()) {
        QSqlQuery query = Run(session, source, sql, values);
        return read(query);
    }
    RequireUp(session, source);
    auto kept = session.prepared.find(sql);
    if (kept == session.prepared.end()) {
        QSqlQuery query(session.db());
        if (!query.prepare(sql))
            throw DbError(source, query.lastError().text());
        kept = session.prepared.insert(sql, query);
    }
    QSqlQuery &query = kept.value();
    BindValues(query, values);
    if (!query.exec())
        throw DbError(source, query.lastError().text());
    auto result = read(query);
    query.finish();
    return result;
}

}  // namespace

int Exec(const Session &session, const QString &source, const QString &sql, const QVariantList &values)
{
    return RunPrepared(session, source, sql, values, [](QSqlQuery &query) { return query.numRowsAffected(); });
}

Rows RunRows(const Session &session, const QString &source, const QString &sql, const QVariantList &values)
{
    return RunPrepared(session, source, sql, values, [](QSqlQuery &query) {
        Rows rows;
        const int columns = query.record().count();
        while (query.next()) {
            QVariantList row;
            row.reserve(columns);
            for (int column = 0; column < columns; ++column)
                row << query.value(column);
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

QVariant RunScalar(const Session &session, const QString &source, const QString &sql,
                   const QVariantList &values)
{
    return RunPrepared(session, source, sql, values,
                       [](QSqlQuery &query) { return query.next() ? query.value(0) : QVariant(); });
}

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

DbError NoSuchId(const QString &source, const QString &id)
{
    return DbError(source, QStringLiteral("identifier \"%1\" does not exist").arg(id));
}

qint64 ToId(const QString &id, const QString &source)
{
    bool ok = false;
    const qint64 value = id.trimmed().toLongLong(&ok);
    if (!ok)
        throw NoSuchId(source, id);
    return value;
}

namespace {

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

}  // namespace

void CreateSchema(Session &session)
{
    Transaction transaction(session, kFactorySource);
    // Servers and tools connecting at the same moment make the tables one
    // after the other: concurrent table changes on PostgreSQL deadlock or
    // collide. The lock ends with the transaction.
    if (!session.sqlite()) {
        RunScalar(session, kFactorySource, QStringLiteral("SELECT pg_advisory_xact_lock(?, ?)"),
                  {kLockSpace, kSchemaKey});
        // Each IF NOT EXISTS that finds its table or index sends a NOTICE,
        // which libpq writes to standard error: a page of it on every
        // connection. The level goes back with this transaction's end, so
        // the connection's own notices and every warning still come through.
        Run(session, kFactorySource, QStringLiteral("SET LOCAL client_min_messages = warning"));
    }
    for (const char *ddl : kSchema)
        Run(session, kFactorySource, SchemaText(QString::fromLatin1(ddl), session.sqlite()));
    AddMissingColumns(session);
    transaction.Commit();
}

}  // namespace sqldb
