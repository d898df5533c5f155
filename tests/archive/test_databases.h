// The two database back-ends the archive tests run on: SQLite files in a
// scratch folder, and the PostgreSQL server the CTest fixture starts (its
// port is in the state file PG_STATE_FILE).
#pragma once

#include "archive_db.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <ostream>
#include <string>

enum class Backend { Sqlite, Postgres };

inline void PrintTo(Backend backend, std::ostream *out)
{
    *out << (backend == Backend::Sqlite ? "SQLite" : "PostgreSQL");
}

inline std::string BackendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::Sqlite ? "sqlite" : "postgres";
}

// Where one test's databases are: the back-end settings and the address and
// port of its connect strings.  The prefix keeps tests that run at the same
// time apart.
struct TestDatabases {
    BackendConfig config;
    QString address, port;

    // Gives false when the PostgreSQL fixture is not running.
    bool Use(Backend backend, const QString &prefix, const QString &sqliteDir)
    {
        config.dbPrefix = prefix;
        if (backend == Backend::Sqlite) {
            config.kind = BackendConfig::Kind::Sqlite;
            config.dataDir = sqliteDir;
            address = QStringLiteral("localhost");
            port = QStringLiteral("1972");
            return true;
        }
        config.kind = BackendConfig::Kind::Postgres;
        config.pgUser = QStringLiteral("tolvane_test");
        address = QStringLiteral("127.0.0.1");
        QFile state(QStringLiteral(PG_STATE_FILE));
        if (state.open(QIODevice::ReadOnly))
            port = QString::fromLatin1(state.readLine()).trimmed();
        return !port.isEmpty();
    }

    // A statement on a connection of the test's own to the same database,
    // standing for the merchandise-management system that uses the
    // documented tables.
    QSqlQuery Raw(const char *nameSpace, const QString &sql, const QVariantList &values = {})
    {
        const QString name = QStringLiteral("raw-") + QString::fromLatin1(nameSpace);
        const QString database = (config.dbPrefix + QString::fromLatin1(nameSpace)).toLower();
        if (!QSqlDatabase::contains(name)) {
            QSqlDatabase db;
            if (config.kind == BackendConfig::Kind::Sqlite) {
                db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(config.dataDir + QLatin1Char('/') + database + QStringLiteral(".sqlite"));
            } else {
                db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
                db.setHostName(address);
                db.setPort(port.toInt());
                db.setUserName(config.pgUser);
                db.setDatabaseName(database);
            }
            EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        }
        QSqlQuery query(QSqlDatabase::database(name));
        // PostgreSQL prepares no table changes: those come without values.
        if (values.isEmpty()) {
            EXPECT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
            return query;
        }
        EXPECT_TRUE(query.prepare(sql)) << query.lastError().text().toStdString();
        for (const QVariant &value : values)
            query.addBindValue(value);
        EXPECT_TRUE(query.exec()) << query.lastError().text().toStdString();
        return query;
    }

    ~TestDatabases() { CloseRaw(); }

    // Drops the raw connections; the next Raw connects afresh (after the
    // database server was restarted).
    void CloseRaw()
    {
        for (const QString &name : QSqlDatabase::connectionNames()) {
            if (!name.startsWith(QStringLiteral("raw-")))
                continue;
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
};
