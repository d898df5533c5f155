// What the backup and disc-window tests share: a scratch archive on SQLite or
// on the fixture's PostgreSQL, with a controllable "today", the disc, work
// and log folders, and the recording user messages.
#pragma once

#include "archive_db.h"
#include "archive_test_support.h"
#include "test_databases.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include <unistd.h>

class ArchiveFixture : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.isValid());
        static int counter = 0;
        ASSERT_TRUE(db_.Use(GetParam(), QStringLiteral("b%1_%2_").arg(getpid()).arg(++counter), Dir("data")))
            << "no PostgreSQL fixture: " PG_STATE_FILE;
        config_.today = [this] { return today_; };
        archiv_ = MakeSqlFactory(config_);
        ASSERT_TRUE(archiv_->connect(ConnectString(address_, port_, QString::fromLatin1(kNamespaceArchiv))));
    }


    // A folder of the scratch area, made when first asked for.
    QString Dir(const char *name)
    {
        const QString path = scratch_.filePath(QLatin1String(name));
        QDir().mkpath(path);
        return path;
    }

    // A statement on a connection of our own to the archive database.
    QSqlQuery Raw(const QString &sql, const QVariantList &values = {})
    {
        return db_.Raw(kNamespaceArchiv, sql, values);
    }

    QTemporaryDir scratch_;
    TestDatabases db_;
    BackendConfig &config_ = db_.config;
    QString &address_ = db_.address, &port_ = db_.port;
    QDate today_ = QDate(2024, 3, 4);  // a Monday
    std::unique_ptr<Factory> archiv_;
    RecordingMessages messages_;
};
