#include "archiv_server.h"

#include <QElapsedTimer>
#include <QThread>

ArchivServer::ArchivServer(FactoryMaker makeFactory, UserMessages &messages)
    : makeFactory_(std::move(makeFactory)), messages_(messages)
{
}

ArchivServer::StartResult ArchivServer::Start(const ServerSettings &settings)
{
    settings_ = settings;
    wws_ = makeFactory_();
    if (!wws_->connect(ConnectString(settings.wwsip, settings.wwsport, QString::fromLatin1(kNamespaceWws))) ||
        !wws_->connectionUp()) {
        messages_.Show(QString::fromLatin1(Text::WwsNichtErreichbar), MessageIcon::Critical);
        return StartResult::WwsFailed;
    }
    archiv_ = makeFactory_();
    if (!archiv_->connect(
            ConnectString(settings.arip, settings.arport, QString::fromLatin1(kNamespaceArchiv))) ||
        !archiv_->connectionUp()) {
        messages_.Show(QString::fromLatin1(Text::ArchivNichtErreichbar), MessageIcon::Critical);
        return StartResult::ArchivFailed;
    }
    auto para = OpenById<ArPara>(*archiv_, QStringLiteral("1"));
    state.dvdpath = para->dvdpath;
    state.logpath = para->logpath;
    state.backuptime = para->backuptime;
    state.lastbackup = para->lastbackup;
    para->sys_Close();
    return StartResult::Running;
}

bool ArchivServer::ConnectionsUp()
{
    return wws_ && archiv_ && wws_->connectionUp() && archiv_->connectionUp();
}

bool ArchivServer::Reconnect()
{
    const struct {
        Factory *factory;
        QString address, port;
        const char *nameSpace;
    } connections[] = {
        {wws_.get(), settings_.wwsip, settings_.wwsport, kNamespaceWws},
        {archiv_.get(), settings_.arip, settings_.arport, kNamespaceArchiv},
    };
    bool up = true;
    for (const auto &connection : connections) {
        if (!connection.factory || connection.factory->connectionUp())
            continue;
        up = connection.factory->connect(
                 ConnectString(connection.address, connection.port, QString::fromLatin1(connection.nameSpace))) &&
             (connection.factory != wws_.get() || connection.factory->lockServer()) && up;
    }
    return up;
}

bool ArchivServer::LockServer()
{
    QElapsedTimer waited;
    waited.start();
    while (!wws_->lockServer()) {
        if (waited.elapsed() >= kLockWaitMilliseconds)
            return false;
        QThread::msleep(250);
    }
    return true;
}

void ArchivServer::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    if (wws_ && wws_->connectionUp())
        wws_->disconnect();
    messages_.Beep();
    if (archiv_ && archiv_->connectionUp())
        archiv_->disconnect();
}

GeneralSettings LoadGeneralSettings(Factory &archiv)
{
    auto para = OpenById<ArPara>(archiv, QStringLiteral("1"));
    GeneralSettings fields;
    fields.logpath = para->logpath;
    fields.Temppath = para->Temppath;
    fields.dvdpath = para->dvdpath;
    fields.backuptime = para->backuptime;
    fields.aktdvdid = para->aktdvdid;
    fields.lastbackup = para->lastbackup;
    fields.DBLogout = para->GetDBLogout(para->DBLogout);
    para->sys_Close();
    return fields;
}

void SaveGeneralSettings(Factory &archiv, const GeneralSettings &fields, RunState &running)
{
    auto para = OpenById<ArPara>(archiv, QStringLiteral("1"));
    para->logpath = fields.logpath;
    para->Temppath = fields.Temppath;
    para->dvdpath = fields.dvdpath;
    para->backuptime = fields.backuptime;
    para->aktdvdid = fields.aktdvdid.left(6);
    para->lastbackup = fields.lastbackup;
    running.backuptime = fields.backuptime;
    running.lastbackup = fields.lastbackup;
    para->sys_Save();
    para->sys_Close();
    // A text that does not parse leaves the stored windows as they were.
    para->SetDBLogout(fields.DBLogout);
}
