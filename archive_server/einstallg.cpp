#include "einstallg.h"

#include "texts.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

namespace {

// A date entry shows its minimum as empty text, which stands for "no date".
const QDate kNoDate(1900, 1, 1);

QLabel *Label(QWidget *owner, const char *text)
{
    return new QLabel(T(text), owner);
}

QLineEdit *Field(QWidget *owner, const char *name)
{
    auto *field = new QLineEdit(owner);
    field->setObjectName(QLatin1String(name));
    field->setMinimumWidth(260);
    return field;
}

}  // namespace

einstallg::einstallg(ArchivServer &server, QWidget *owner) : QDialog(owner), server_(server)
{
    setObjectName(QStringLiteral("einstallg"));
    setWindowTitle(T(Text::AllgCaption));
    setModal(true);

    logpath = Field(this, "logpath");
    dvdpath = Field(this, "dvdpath");
    Temppath = Field(this, "Temppath");
    backuptime = new QTimeEdit(this);
    backuptime->setObjectName(QStringLiteral("backuptime"));
    backuptime->setDisplayFormat(QStringLiteral("HH:mm"));
    lastbackup = new QDateEdit(this);
    lastbackup->setObjectName(QStringLiteral("lastbackup"));
    lastbackup->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    lastbackup->setMinimumDate(kNoDate);
    lastbackup->setSpecialValueText(QStringLiteral(" "));
    lastbackup->setCalendarPopup(true);
    DBLogout = Field(this, "DBLogout");
    aktdvdid = Field(this, "aktdvdid");
    aktdvdid->setMaxLength(6);
    BUSpeich = new QPushButton(T(Text::Speichern), this);
    BUSpeich->setObjectName(QStringLiteral("BUSpeich"));
    BUSpeich->setDefault(true);
    BUClose = new QPushButton(T(Text::Schliessen), this);
    BUClose->setObjectName(QStringLiteral("BUClose"));
    BUClose->setAutoDefault(false);

    auto *grid = new QGridLayout;
    grid->addWidget(Label(this, Text::PathLog), 0, 0);
    grid->addWidget(logpath, 0, 1, 1, 3);
    grid->addWidget(Label(this, Text::PathDvd), 1, 0);
    grid->addWidget(dvdpath, 1, 1, 1, 3);
    grid->addWidget(Label(this, Text::PathTemp), 2, 0);
    grid->addWidget(Temppath, 2, 1, 1, 3);
    grid->addWidget(Label(this, Text::ZeitBackup), 3, 0);
    grid->addWidget(backuptime, 3, 1);
    grid->addWidget(Label(this, Text::LetzterBackup), 3, 2);
    grid->addWidget(lastbackup, 3, 3);
    grid->addWidget(Label(this, Text::Logoff), 4, 0);
    grid->addWidget(DBLogout, 4, 1, 1, 3);
    grid->addWidget(Label(this, Text::AktuelleDvdId), 5, 0);
    grid->addWidget(aktdvdid, 5, 1, 1, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BUSpeich);
    buttons->addWidget(BUClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    const GeneralSettings fields = LoadGeneralSettings(server_.archiv());
    logpath->setText(fields.logpath);
    Temppath->setText(fields.Temppath);
    dvdpath->setText(fields.dvdpath);
    backuptime->setTime(fields.backuptime.isValid() ? fields.backuptime : QTime(0, 0));
    aktdvdid->setText(fields.aktdvdid);
    lastbackup->setDate(fields.lastbackup.isValid() ? fields.lastbackup : kNoDate);
    DBLogout->setText(fields.DBLogout);

    connect(BUSpeich, &QPushButton::clicked, this, &einstallg::BUSpeich_Click);
    connect(BUClose, &QPushButton::clicked, this, &QDialog::reject);
}

void einstallg::RethrowFailure() const
{
    if (failure_)
        std::rethrow_exception(failure_);
}

void einstallg::BUSpeich_Click()
{
    GeneralSettings fields;
    fields.logpath = logpath->text();
    fields.Temppath = Temppath->text();
    fields.dvdpath = dvdpath->text();
    fields.backuptime = backuptime->time();
    fields.aktdvdid = aktdvdid->text();
    fields.lastbackup = lastbackup->date() == kNoDate ? QDate() : lastbackup->date();
    fields.DBLogout = DBLogout->text();
    try {
        SaveGeneralSettings(server_.archiv(), fields, server_.state);
    } catch (...) {
        failure_ = std::current_exception();
        reject();
        return;
    }
    accept();
}
