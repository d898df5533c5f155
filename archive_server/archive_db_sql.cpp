// The database interface on Qt SQL: SQLite (one file per namespace) or
// PostgreSQL (one database per namespace). The tables are made on first
// connection; SCHEMA.md describes them. This file is the factory: it
// connects, makes the tables and hands out the objects. Every value goes in
// as a bound parameter; the only names put into statement text are table
// layouts fixed in archive_db_sql_schema.cpp and a database name checked to
// be lower-case letters, digits and '_'.
#include "archive_db_sql.h"

#include <QDir>
#include <QRegularExpression>

#include <atomic>

namespace {

using namespace sqldb;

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
            // No statement may outlive its connection.
            session_->prepared.clear();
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
        return OpenStoredObject(session_, className, id);
    }

    std::unique_ptr<StoredObject> createNew(const QString &className) override
    {
        RequireUp(*session_, className);
        return NewStoredObject(session_, className);
    }

    std::unique_ptr<ClassObject> classObject(const QString &className) override
    {
        RequireUp(*session_, className);
        return MakeClassObject(session_, className);
    }

    std::unique_ptr<ResultSet> openQuery(const QString &className, const QString &queryName) override
    {
        RequireUp(*session_, className);
        return MakeQuery(session_, className, queryName);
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
