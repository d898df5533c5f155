#include "tolvane.h"
#include "texts.h"

#include "dvdvw.h"
#include "einstallg.h"
#include "einstserv.h"
#include "sicherung.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>
#include <QTreeWidget>

namespace {

QAction *MenuItem(QMenu *menu, const char *name, const char *caption)
{
    QAction *action = menu->addAction(T(caption));
    action->setObjectName(QLatin1String(name));
    return action;
}

}  // namespace

tolvane::tolvane(ArchivServer &server, QWidget *parent) : QMainWindow(parent), server_(server), zyklus_(server)
{
    setObjectName(QStringLiteral("tolvane"));
    setWindowTitle(T(Text::HauptCaption));
    resize(640, 440);

    auto *central = new QWidget(this);
    auto *layout = new QGridLayout(central);
    Aktiv = new QCheckBox(T(Text::Aktiv), central);
    Aktiv->setObjectName(QStringLiteral("Aktiv"));
    dvderst = new QCheckBox(T(Text::DvdErstellen), central);
    dvderst->setObjectName(QStringLiteral("dvderst"));
    list1 = new QTreeWidget(central);
    list1->setObjectName(QStringLiteral("list1"));
    list1->setColumnCount(1);
    list1->setHeaderLabels({T(Text::ListSpalte)});
    list1->setRootIsDecorated(false);
    list1->setUniformRowHeights(true);
    layout->addWidget(Aktiv, 0, 0, Qt::AlignLeft);
    layout->addWidget(dvderst, 0, 1, Qt::AlignRight);
    anzahl = new QLabel(central);
    anzahl->setObjectName(QStringLiteral("anzahl"));
    layout->addWidget(list1, 1, 0, 1, 2);
    layout->addWidget(anzahl, 2, 0, 1, 2);
    setCentralWidget(central);

    Timer1 = zyklus_.timer();
    connect(&zyklus_, &Zyklus::backupDue, this, [this] { Guarded([this] { RunBackup(); }); });
    connect(&zyklus_, &Zyklus::countsChanged, this, &tolvane::ShowCounts);
    connect(Aktiv, &QCheckBox::toggled, this, &tolvane::SwitchesChanged);
    connect(dvderst, &QCheckBox::toggled, this, &tolvane::SwitchesChanged);

    archiv = menuBar()->addMenu(T(Text::MenuArchiv));
    archiv->setObjectName(QStringLiteral("archiv"));
    back = MenuItem(archiv, "back", Text::MenuBackup);
    end = MenuItem(archiv, "end", Text::MenuBeenden);
    einst = menuBar()->addMenu(T(Text::MenuEinstellungen));
    einst->setObjectName(QStringLiteral("einst"));
    einstserver = MenuItem(einst, "einstserver", Text::MenuServer);
    einstallgemein = MenuItem(einst, "einstallgemein", Text::MenuAllgemein);
    dvdverw = MenuItem(einst, "dvdverw", Text::MenuDvdVerwaltung);
    connect(back, &QAction::triggered, this, &tolvane::back_Click);
    connect(end, &QAction::triggered, this, &tolvane::end_Click);
    connect(einstserver, &QAction::triggered, this, &tolvane::einstserver_Click);
    connect(einstallgemein, &QAction::triggered, this, &tolvane::einstallgemein_Click);
    connect(dvdverw, &QAction::triggered, this, &tolvane::dvdverw_Click);
}

bool tolvane::Start()
{
    try {
        if (server_.Start(ReadServerSettings()) != ArchivServer::StartResult::Running) {
            einstserv settings(this);
            settings.exec();
            return false;
        }
    } catch (const std::exception &error) {
        Abbruch(error);
        return false;
    }
    const Switches switches = ReadSwitches();
    Aktiv->setChecked(switches.aktiv);
    dvderst->setChecked(switches.dvdErstellen);
    Timer1->start();
    return true;
}

void tolvane::SwitchesChanged()
{
    zyklus_.SetAktiv(Aktiv->isChecked());
    zyklus_.SetDvdErstellen(dvderst->isChecked());
    WriteSwitches({Aktiv->isChecked(), dvderst->isChecked()});
}

void tolvane::ShowCounts(qint64 waiting, int failed)
{
    anzahl->setText(T(Text::Anzahl).arg(waiting).arg(failed));
}

void tolvane::Beenden()
{
    if (ended_)
        return;
    connect(&zyklus_, &Zyklus::stopped, this, [this] { end_Click(); }, Qt::QueuedConnection);
    zyklus_.Stop();
}

void tolvane::Meldung(const QString &text)
{
    list1->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{text}));
    while (list1->topLevelItemCount() > kMaxLines)
        delete list1->takeTopLevelItem(list1->topLevelItemCount() - 1);
}

void tolvane::Abbruch(const std::exception &error)
{
    QString text = QString::fromUtf8(error.what());
    if (const auto *dbError = dynamic_cast<const DbError *>(&error))
        text = dbError->source() + QStringLiteral(": ") + text;
    server_.messages().Show(text, MessageIcon::Critical);
    EndProgram(1);
}

void tolvane::EndProgram(int exitCode)
{
    ended_ = true;
    zyklus_.Stop();
    QCoreApplication::exit(exitCode);
}

void tolvane::closeEvent(QCloseEvent *event)
{
    if (!ended_)
        server_.Shutdown();
    ended_ = true;
    zyklus_.Stop();
    event->accept();
}

void tolvane::Timer1_Timer()
{
    if (!ended_)
        zyklus_.Tick();
}

void tolvane::RunBackup()
{
    // One run at a time: a tick or a menu click handled while a message of
    // the run is open, or while the run lets events through, starts nothing.
    static bool running = false;
    if (running || ended())
        return;
    running = true;
    struct Reset {
        ~Reset() { running = false; }
    } reset;

    SicherungUi ui;
    ui.Meldung = [this](const QString &text) { Meldung(text); };
    // The compression progress rewrites the newest line, which is the
    // "Dateien komprimieren" line the run has just added; nothing when the
    // list is empty.
    ui.Fortschritt = [this](const QString &text) {
        if (QTreeWidgetItem *line = list1->topLevelItem(0))
            line->setText(0, text);
    };
    ui.ListeLeeren = [this] { list1->clear(); };
    ui.Bedienung = [this](bool enabled) {
        back->setEnabled(enabled);
        end->setEnabled(enabled);
        if (enabled)
            Timer1->start();
        else
            Timer1->stop();
    };
    ui.Ereignisse = [] { QCoreApplication::processEvents(); };
    Sicherung sicherung(server().archiv(), server().state, server().messages(), ui);
    Guarded([&sicherung] { sicherung.Run(); });
}

void tolvane::back_Click()
{
    RunBackup();
}

void tolvane::end_Click()
{
    server_.Shutdown();
    EndProgram(0);
}

void tolvane::einstserver_Click()
{
    einstserv settings(this);
    settings.exec();
}

void tolvane::einstallgemein_Click()
{
    Guarded([this] {
        einstallg settings(server_, this);
        settings.exec();
        settings.RethrowFailure();
    });
}

void tolvane::dvdverw_Click()
{
    Guarded([this] {
        dvdvw window(server_, this);
        window.exec();
        window.RethrowFailure();
    });
}
