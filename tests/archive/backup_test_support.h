// What the backup and disc-window tests share: a scratch archive on SQLite or
// on the fixture's PostgreSQL, with a controllable "today", the disc, work
// and log folders, and a user-messages seam that records.
#pragma once

#include "archive_db.h"
#include "user_messages.h"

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

enum class Backend { Sqlite, Postgres };

inline std::string BackendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::Sqlite ? "sqlite" : "postgres";
}

struct Shown {
    QString text;
    MessageIcon icon;
    QString title;
};

class RecordingMessages : public UserMessages {
public:
    void Show(const QString &text, MessageIcon icon, const QString &title) override
    {
        shown.push_back({text, icon, title});
        if (onShow)
            onShow();
    }
    QString Ask(const QString &prompt, const QString &title, const QString &defaultText) override
    {
        asked.push_back({prompt, MessageIcon::Information, title});
        askedDefault = defaultText;
        return answer;
    }
    void Beep() override {}

    std::vector<Shown> shown;
    std::vector<Shown> asked;
    QString askedDefault;
    QString answer;
    std::function<void()> onShow;
};

inline QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

inline QStringList Entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class ArchiveFixture : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.isValid());
        static int counter = 0;
        config_.dbPrefix = QStringLiteral("b%1_%2_").arg(getpid()).arg(++counter);
        config_.today = [this] { return today_; };
        if (GetParam() == Backend::Sqlite) {
            config_.kind = BackendConfig::Kind::Sqlite;
            config_.dataDir = Dir("data");
            address_ = QStringLiteral("localhost");
            port_ = QStringLiteral("1972");
        } else {
            config_.kind = BackendConfig::Kind::Postgres;
            config_.pgUser = QStringLiteral("tolvane_test");
            address_ = QStringLiteral("127.0.0.1");
            QFile state(QStringLiteral(PG_STATE_FILE));
            if (state.open(QIODevice::ReadOnly))
                port_ = QString::fromLatin1(state.readLine()).trimmed();
            ASSERT_FALSE(port_.isEmpty()) << "no PostgreSQL fixture: " PG_STATE_FILE;
        }
        archiv_ = MakeSqlFactory(config_);
        ASSERT_TRUE(archiv_->connect(ConnectString(address_, port_, QString::fromLatin1(kNamespaceArchiv))));
    }

    void TearDown() override
    {
        if (QSqlDatabase::contains(rawName_)) {
            QSqlDatabase::database(rawName_, false).close();
            QSqlDatabase::removeDatabase(rawName_);
        }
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
        const QString database = (config_.dbPrefix + QString::fromLatin1(kNamespaceArchiv)).toLower();
        if (!QSqlDatabase::contains(rawName_)) {
            QSqlDatabase db;
            if (GetParam() == Backend::Sqlite) {
                db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), rawName_);
                db.setDatabaseName(config_.dataDir + QLatin1Char('/') + database + QStringLiteral(".sqlite"));
            } else {
                db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), rawName_);
                db.setHostName(address_);
                db.setPort(port_.toInt());
                db.setUserName(config_.pgUser);
                db.setDatabaseName(database);
            }
            EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        }
        QSqlQuery query(QSqlDatabase::database(rawName_));
        EXPECT_TRUE(query.prepare(sql)) << query.lastError().text().toStdString();
        for (const QVariant &value : values)
            query.addBindValue(value);
        EXPECT_TRUE(query.exec()) << query.lastError().text().toStdString();
        return query;
    }

    QTemporaryDir scratch_;
    BackendConfig config_;
    QDate today_ = QDate(2024, 3, 4);  // a Monday
    QString address_, port_;
    std::unique_ptr<Factory> archiv_;
    RecordingMessages messages_;
    const QString rawName_ = QStringLiteral("raw");
};
