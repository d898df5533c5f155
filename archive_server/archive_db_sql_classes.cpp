// The class objects and stored queries of the Qt SQL database interface.
#include "archive_db_sql.h"

#include <vector>

namespace sqldb {
namespace {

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

    // Documents taken before the last one taken here went to work already,
    // and those deleted since lie in the index as dead entries that a look
    // from the lowest would walk over every time: the look starts after the
    // last one taken. It starts from the lowest when nothing follows, and
    // at every kClaimsPerLowestLook-th claim, so that one given back below
    // (by a server that ended, or a failed one after its pause) waits a few
    // claims at most even while the queue never runs dry.
    QString Claim(const QSet<QString> &passOver) override
    {
        Session &session = *session_;
        const bool fromLowest = session.lastClaimed == 0 || ++session.claimsSinceLowest >= kClaimsPerLowestLook;
        if (fromLowest)
            session.claimsSinceLowest = 0;
        qint64 taken = TakeFirstAfter(fromLowest ? 0 : session.lastClaimed, passOver);
        if (taken == 0 && !fromLowest)
            taken = TakeFirstAfter(0, passOver);
        if (taken == 0)
            return QString();
        session.lastClaimed = taken;
        session.claimed.insert(taken);
        return QString::number(taken);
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
        QList<qint64> ids;
        for (const QVariantList &row :
             RunRows(*session_, source(),
                     QStringLiteral("SELECT id FROM ar_dokumente WHERE id >= ? AND id <= ? ORDER BY id"), {from, to}))
            ids << row.at(0).toLongLong();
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
        const QVariant made = RunScalar(*session_, source(),
                                        QStringLiteral("INSERT INTO ar_backupinfo (dvdid, von, bis, datum)"
                                                       " VALUES (?, ?, ?, ?) RETURNING id"),
                                        {dvdId, from, to, today});
        return made.isNull() ? QString() : QString::number(made.toLongLong());
    }

private:
    static QString source() { return QString::fromLatin1(ClassName); }

    // SQLite: waiting documents are looked at this many at a time.
    static constexpr int kClaimBatch = 64;
    static constexpr int kClaimsPerLowestLook = 100;

    // The first waiting document above after that is free for this
    // connection, taken; 0 when there is none.
    qint64 TakeFirstAfter(qint64 after, const QSet<QString> &passOver)
    {
        return session_->sqlite() ? FirstFreeOnSqlite(after, passOver) : TakeFirstOnPostgres(after, passOver);
    }

    // SQLite: one server per data folder, nothing to lock.
    qint64 FirstFreeOnSqlite(qint64 after, const QSet<QString> &passOver)
    {
        for (;;) {
            const Rows batch =
                RunRows(*session_, source(), QStringLiteral("SELECT id FROM ar_dokumente WHERE id > ? ORDER BY id LIMIT ?"),
                        {after, kClaimBatch});
            if (batch.empty())
                return 0;
            for (const QVariantList &row : batch) {
                after = row.at(0).toLongLong();
                if (!session_->claimed.contains(after) && !passOver.contains(QString::number(after)))
                    return after;
            }
        }
    }

    // PostgreSQL: the advisory lock keyed by the identifier alone (the
    // single 64-bit key space, apart from the two-key space of the backup
    // turn). One statement passes over the documents whose locks any
    // connection holds (pg_locks shows such a key as its high half in
    // classid and its low half in objid, objsubid 1), so that of servers
    // working side by side none tries the others' documents one by one, and
    // tries the lock of the first one left. The subquery's LIMIT keeps the
    // lock to that one row. The lock may still be lost to another
    // connection that came between the look and the try; and the holder
    // deletes a document before it unlocks, so one that is gone once the
    // lock is ours was transferred meanwhile: the look goes on after it.
    qint64 TakeFirstOnPostgres(qint64 after, const QSet<QString> &passOver)
    {
        QStringList passed;
        for (const QString &id : passOver) {
            bool number = false;
            const qint64 value = id.toLongLong(&number);
            if (number)
                passed << QString::number(value);
        }
        const QString passedArray = QLatin1Char('{') + passed.join(QLatin1Char(',')) + QLatin1Char('}');
        for (;;) {
            const Rows next = RunRows(
                *session_, source(),
                QStringLiteral("SELECT id, pg_try_advisory_lock(id) FROM ("
                               "SELECT id FROM ar_dokumente WHERE id > ? AND id <> ALL (CAST(? AS BIGINT[]))"
                               " AND id NOT IN (SELECT (CAST(classid AS BIGINT) << 32) | CAST(objid AS BIGINT)"
                               " FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 1"
                               " AND database = (SELECT oid FROM pg_database WHERE datname = current_database()))"
                               " ORDER BY id LIMIT 1) AS first_free"),
                {after, passedArray});
            if (next.empty())
                return 0;
            after = next.front().at(0).toLongLong();
            if (!next.front().at(1).toBool())
                continue;
            if (!RunScalar(*session_, source(), QStringLiteral("SELECT id FROM ar_dokumente WHERE id = ?"), {after})
                     .isNull())
                return after;
            Exec(*session_, source(), QStringLiteral("SELECT pg_advisory_unlock(CAST(? AS BIGINT))"), {after});
        }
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
        const Rows stored = RunRows(*session_, source(), QString::fromLatin1(definition_.sql), parameters);
        rows_.clear();
        const QByteArray columns(definition_.columns);
        for (const QVariantList &storedRow : stored) {
            QVariantList row;
            for (int i = 0; i < columns.size(); ++i) {
                const QVariant &value = storedRow.at(i);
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

}  // namespace

std::unique_ptr<ClassObject> MakeClassObject(const SessionPtr &session, const QString &className)
{
    if (className == QLatin1String(ArDokumenteClass::ClassName))
        return std::make_unique<SqlDokumenteClass>(session);
    if (className == QLatin1String(ArExtindClass::ClassName))
        return std::make_unique<SqlExtindClass>(session);
    if (className == QLatin1String(ArDirtyClass::ClassName))
        return std::make_unique<SqlDirtyClass>(session);
    if (className == QLatin1String(ArDvdClass::ClassName))
        return std::make_unique<SqlDvdClass>(session);
    if (className == QLatin1String(ArPara::ClassName))
        return std::make_unique<SqlParaClass>(session);
    throw DbError(className, QStringLiteral("class does not exist"));
}

std::unique_ptr<ResultSet> MakeQuery(const SessionPtr &session, const QString &className,
                                     const QString &queryName)
{
    for (const QueryDefinition &definition : kQueries)
        if (className == QLatin1String(definition.className) &&
            queryName == QLatin1String(definition.queryName))
            return std::make_unique<SqlResultSet>(session, definition);
    throw DbError(className, QStringLiteral("query %1 does not exist").arg(queryName));
}

}  // namespace sqldb
