// tolvane, the archive server: connects the merchandise-management and the
// archive databases and shows the main window until it is ended.
#include "settings.h"
#include "tolvane.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    DialogMessages messages;
    ArchivServer server([] { return MakeSqlFactory(ReadBackendConfig()); }, messages);
    tolvane window(server);
    messages.SetOwner(&window);
    messages.log().SetList([&window](const QString &text) { window.Meldung(text); });
    messages.log().SetStandardError(true);
    if (!window.Start())
        return 1;
    messages.log().SetDirectory(server.state.logpath);
    window.show();
    return app.exec();
}
