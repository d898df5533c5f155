// Inside the Qt SQL database interface: the connection its objects share,
// the statement helpers, the dialect values and the entry points of its
// parts. archive_db_sql_schema.cpp makes the tables and holds the helpers,
// archive_db_sql_objects.cpp the stored objects, archive_db_sql_classes.cpp
// the class objects and stored queries, archive_db_sql.cpp the factory. Only
// these files include this header; the rest of the server sees archive_db.h.
#pragma once

#include "archive_db.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>
#include <vector>

namespace sqldb {

inline const QString kFactorySource = QStringLiteral("Factory");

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
    // Where Claim looks next: after the last document it took, and from the
    // lowest again after a number of claims (claimsSinceLowest).
    qint64 lastClaimed = 0;
    int claimsSinceLowest = 0;
    // Transactions nest: only the outermost begins and commits. An inner
    // one that ends without its commit spoils the outer one, so that a
    // caller who caught the error cannot commit half of the work.
    int transactionDepth = 0;
    bool transactionSpoilt = false;
    // PostgreSQL: statements prepared on this connection, by their text, for
    // Exec and RunScalar; the texts are this interface's fixed ones, so they
    // are few. They belong to the connection: disconnect drops them before
    // it closes it, and a new connection prepares its own.
    mutable QHash<QString, QSqlQuery> prepared;

    bool sqlite() const { return config.kind == BackendConfig::Kind::Sqlite; }
    QSqlDatabase db() const { return QSqlDatabase::database(connectionName, false); }
};

using SessionPtr = std::shared_ptr<Session>;

void RequireUp(const Session &session, const QString &source);
QSqlQuery Run(const Session &session, const QString &source, const QString &sql,
              const QVariantList &values = {});
// A statement whose only result is the number of rows it changed.
int Exec(const Session &session, const QString &source, const QString &sql, const QVariantList &values);
// Every row of the result, each with all of its columns, read before this
// returns; on PostgreSQL the statement is kept prepared as Exec's are.
using Rows = std::vector<QVariantList>;
Rows RunRows(const Session &session, const QString &source, const QString &sql, const QVariantList &values);
// First column of the first row, or a null value when there is no row.
QVariant RunScalar(const Session &session, const QString &source, const QString &sql,
                   const QVariantList &values = {});
// Dates and times go into SQLite as ISO text and into PostgreSQL as DATE and
// TIME; a null date or time is stored as NULL.
QVariant DateParam(const Session &session, const QDate &date);
QVariant TimeParam(const Session &session, const QTime &time);
QDate ToDate(const QVariant &value);
QTime ToTime(const QVariant &value);
// The error of an identifier that names no stored object of the class.
DbError NoSuchId(const QString &source, const QString &id);
// Document and record identifiers are whole numbers; their text must be one.
qint64 ToId(const QString &id, const QString &source);

class Transaction {
public:
    Transaction(Session &session, const QString &source) : session_(session), source_(source)
    {
        RequireUp(session, source);
        if (session_.transactionDepth == 0) {
            Begin();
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
    // SQLite: a transaction that has read and then writes asks for the
    // write lock without waiting (the busy timeout is not used, since the
    // reader may hold up the writer it waits for) and fails at once with
    // "database is locked" while another program writes. Taking the write
    // lock at the start waits up to the busy timeout instead.
    void Begin()
    {
        QSqlDatabase db = session_.db();
        if (!session_.sqlite()) {
            if (!db.transaction())
                throw DbError(source_, db.lastError().text());
            return;
        }
        QSqlQuery begin(db);
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
            throw DbError(source_, begin.lastError().text());
    }

    Session &session_;
    QString source_;
    bool done_ = false;
};

// Makes the tables this interface uses, and the columns earlier versions lack.
void CreateSchema(Session &session);

// The stored object of that class and identifier, read from the database;
// throws DbError when the class has no stored objects.
std::unique_ptr<StoredObject> OpenStoredObject(const SessionPtr &session, const QString &className,
                                               const QString &id);
// A new stored object of that class, stored by its first sys_Save.
std::unique_ptr<StoredObject> NewStoredObject(const SessionPtr &session, const QString &className);
// The class object of that class; throws DbError when there is none.
std::unique_ptr<ClassObject> MakeClassObject(const SessionPtr &session, const QString &className);
// The stored query of that class and name; throws DbError when there is none.
std::unique_ptr<ResultSet> MakeQuery(const SessionPtr &session, const QString &className,
                                     const QString &queryName);

}  // namespace sqldb
