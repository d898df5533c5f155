#include "archiv_server.h"
#include "texts.h"

ArchivServer::ArchivServer(FactoryMaker makeFactory, UserMessages &messages)
    : makeFactory_(std::move(makeFactory)), messages_(messages)
{
}

namespace {

struct Target {
    const char *unreachable;    // the message when it cannot be reached
    const char *addressKey, *portKey;
    const char *nameSpace;
};

const Target kWws{Text::WwsNichtErreichbar, "wwsip", "wwsport", kNamespaceWws};
const Target kArchiv{Text::ArchivNichtErreichbar, "arip", "arport", kNamespaceArchiv};

QString ConnectStringOf(const Target &target, const ServerSettings &settings)
{
    const bool wws = &target == &kWws;
    return ConnectString(wws ? settings.wwsip : settings.arip, wws ? settings.wwsport : settings.arport,
                         QString::fromLatin1(target.nameSpace));
}

// The specified message, then on its own line which settings with which
// values were used and why the connection was not made.
QString Unreachable(const Target &target, const ServerSettings &settings, const QString &why)
{
    const bool wws = &target == &kWws;
    return T(target.unreachable) +
           QStringLiteral("\n%1 = \"%2\", %3 = \"%4\": %5")
               .arg(QLatin1String(target.addressKey), wws ? settings.wwsip : settings.arip,
                    QLatin1String(target.portKey), wws ? settings.wwsport : settings.arport,
                    why.isEmpty() ? QStringLiteral("no connection") : why);
}

bool Connect(Factory &factory, const QString &connectString)
{
    return factory.connect(connectString) && factory.connectionUp();
}

}  // namespace

ArchivServer::StartResult ArchivServer::Start(const ServerSettings &settings)
{
    settings_ = settings;
    wws_ = makeFactory_();
    if (!Connect(*wws_, ConnectStringOf(kWws, settings))) {
        messages_.Show(Unreachable(kWws, settings, wws_->lastError()), MessageIcon::Critical);
        return StartResult::WwsFailed;
    }
    archiv_ = makeFactory_();
    archivConnect_ = ConnectStringOf(kArchiv, settings);
    if (!Connect(*archiv_, archivConnect_)) {
        messages_.Show(Unreachable(kArchiv, settings, archiv_->lastError()), MessageIcon::Critical);
        return StartResult::ArchivFailed;
    }
    auto para = OpenById<ArPara>(*archiv_, QStringLiteral("1"));
    state.dvdpath = para->dvdpath;
    state.logpath = para->logpath;
    state.backuptime = para->backuptime;
    state.lastbackup = para->lastbackup;
    para.Close();
    return StartResult::Running;
}

bool ArchivServer::ConnectionsUp()
{
    return wws_ && archiv_ && wws_->connectionUp() && archiv_->connectionUp();
}

bool ArchivServer::ConnectAgain()
{
    bool up = true;
    for (const auto &[target, factory] : {std::pair{&kWws, wws_.get()}, std::pair{&kArchiv, archiv_.get()}}) {
        if (!factory || factory->connectionUp())
            continue;
        up = Connect(*factory, ConnectStringOf(*target, settings_)) && up;
    }
    return up;
}

bool ArchivServer::Reconnect(const ServerSettings &settings)
{
    if (!wws_ || !archiv_)
        return false;
    for (const Target *target : {&kWws, &kArchiv}) {
        std::unique_ptr<Factory> trial = makeFactory_();
        if (!Connect(*trial, ConnectStringOf(*target, settings))) {
            messages_.Show(Unreachable(*target, settings, trial->lastError()), MessageIcon::Critical);
            return false;
        }
    }
    // The factories stay the same objects, so whoever holds them goes on
    // with the new connections.
    const QString archivConnect = ConnectStringOf(kArchiv, settings);
    for (const auto &[target, factory] : {std::pair{&kWws, wws_.get()}, std::pair{&kArchiv, archiv_.get()}}) {
        if (!Connect(*factory, ConnectStringOf(*target, settings))) {
            messages_.Show(Unreachable(*target, settings, factory->lastError()), MessageIcon::Critical);
            return false;
        }
    }
    archivConnect_ = archivConnect;
    settings_ = settings;
    return true;
}

std::function<std::unique_ptr<Factory>()> ArchivServer::ArchivVerbinder() const
{
    return [makeFactory = makeFactory_, connectString = archivConnect_]() -> std::unique_ptr<Factory> {
        std::unique_ptr<Factory> factory = makeFactory();
        factory->connect(connectString);
        return factory;
    };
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
    para.Close();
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
    // Everything the window saves takes effect at once; the disc window and
    // the next backup use the new paths.
    running.backuptime = fields.backuptime;
    running.lastbackup = fields.lastbackup;
    running.logpath = fields.logpath;
    running.dvdpath = fields.dvdpath;
    para->sys_Save();
    para.Close();
    // A text that does not parse leaves the stored windows as they were.
    para->SetDBLogout(fields.DBLogout);
}
