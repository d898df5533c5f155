// tolvane, the archive server: connects the merchandise-management and the
// archive databases and shows the main window until it is ended; with
// --service it runs without windows.
#include "betrieb.h"
#include "settings.h"
#include "texts.h"
#include "tolvane.h"

#include <QApplication>

#include <cstring>

int main(int argc, char **argv)
{
    for (int n = 1; n < argc; ++n)
        if (std::strcmp(argv[n], "--service") == 0)
            return RunService(argc, argv);

    QApplication app(argc, argv);
    DialogMessages messages;
    const BackendConfig config = ReadBackendConfig();
    DataFolderLock lock;
    QString why;
    if (config.kind == BackendConfig::Kind::Sqlite && !lock.Take(config.dataDir, &why)) {
        messages.Show(why, MessageIcon::Critical, T(Text::Title));
        return 3;
    }
    ArchivServer server([config] { return MakeSqlFactory(config); }, messages);
    tolvane window(server);
    messages.SetOwner(&window);
    messages.log().SetList([&window](const QString &text) { window.Meldung(text); });
    messages.log().SetStandardError(true);
    if (!window.Start())
        return 1;
    messages.log().SetDirectory([&server] { return server.state.logpath; });
    EndRequest end;
    QObject::connect(&end, &EndRequest::requested, &window, &tolvane::Beenden);
    window.show();
    return app.exec();
}
