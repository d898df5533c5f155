#include "settings.h"

#include <QSettings>
#include <QStandardPaths>
#include <QThread>

namespace {

const QString kGroup = QStringLiteral("Server");

class ServerGroup {
public:
    ServerGroup() : settings_(QStringLiteral("ZureveRerodi"), QStringLiteral("ZureveRerodi"))
    {
        settings_.beginGroup(kGroup);
    }
    QString Text(const char *key) const { return settings_.value(QLatin1String(key)).toString(); }
    void SetText(const char *key, const QString &value) { settings_.setValue(QLatin1String(key), value); }

private:
    QSettings settings_;
};

}  // namespace

ServerSettings ReadServerSettings()
{
    const ServerGroup group;
    return {group.Text("wwsip"), group.Text("wwsport"), group.Text("arip"), group.Text("arport")};
}

void WriteServerSettings(const ServerSettings &settings)
{
    ServerGroup group;
    group.SetText("wwsip", settings.wwsip);
    group.SetText("wwsport", settings.wwsport);
    group.SetText("arip", settings.arip);
    group.SetText("arport", settings.arport);
}

void SetBackendKind(BackendConfig &config, const QString &value)
{
    const QString name = value.trimmed().toLower();
    config.unknownBackend.clear();
    config.kind = BackendConfig::Kind::Sqlite;
    if (name == QLatin1String("postgres"))
        config.kind = BackendConfig::Kind::Postgres;
    else if (!name.isEmpty() && name != QLatin1String("sqlite"))
        config.unknownBackend = value;
}

BackendConfig ReadBackendConfig()
{
    const ServerGroup group;
    BackendConfig config;
    SetBackendKind(config, group.Text("backend"));
    config.dataDir = group.Text("datadir");
    if (config.dataDir.isEmpty())
        config.dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/ZureveRerodi");
    config.pgUser = group.Text("pguser");
    config.dbPrefix = group.Text("dbprefix");
    return config;
}

QString ReadKestranPath()
{
    return ServerGroup().Text("kestran32");
}

int ReadKestranTimeout()
{
    constexpr int kDefaultSeconds = 600;
    bool ok = false;
    const int seconds = ServerGroup().Text("kestran32timeout").trimmed().toInt(&ok);
    return ok && seconds > 0 ? seconds : kDefaultSeconds;
}

int ReadKestranProcesses()
{
    bool ok = false;
    const int processes = ServerGroup().Text("kestran32prozesse").trimmed().toInt(&ok);
    return qBound(1, ok ? processes : QThread::idealThreadCount(), kMaxKestranProcesses);
}

Switches ReadSwitches()
{
    const ServerGroup group;
    return {group.Text("aktiv") == QLatin1String("1"), group.Text("dvderstellen") == QLatin1String("1")};
}

void WriteSwitches(const Switches &switches)
{
    ServerGroup group;
    group.SetText("aktiv", switches.aktiv ? QStringLiteral("1") : QStringLiteral("0"));
    group.SetText("dvderstellen", switches.dvdErstellen ? QStringLiteral("1") : QStringLiteral("0"));
}
