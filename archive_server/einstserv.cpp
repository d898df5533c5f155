#include "einstserv.h"

#include "settings.h"
#include "texts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QLineEdit *Field(QWidget *owner, const char *name, int width)
{
    auto *field = new QLineEdit(owner);
    field->setObjectName(QLatin1String(name));
    field->setMinimumWidth(width);
    return field;
}

QPushButton *Button(QWidget *owner, const char *name, const char *caption)
{
    auto *button = new QPushButton(T(caption), owner);
    button->setObjectName(QLatin1String(name));
    return button;
}

}  // namespace

einstserv::einstserv(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("einstserv"));
    setWindowTitle(T(Text::ServerCaption));
    setModal(true);

    wwsip = Field(this, "wwsip", 160);
    wwsport = Field(this, "wwsport", 60);
    arip = Field(this, "arip", 160);
    arport = Field(this, "arport", 60);
    BUSpeich = Button(this, "BUSpeich", Text::Speichern);
    BUClose = Button(this, "BUClose", Text::Schliessen);
    BUSpeich->setDefault(true);
    BUSpeich->setAutoDefault(true);
    BUClose->setAutoDefault(false);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(T(Text::WwsServerIp), this), 0, 0);
    grid->addWidget(wwsip, 0, 1);
    grid->addWidget(new QLabel(T(Text::Port), this), 0, 2);
    grid->addWidget(wwsport, 0, 3);
    grid->addWidget(new QLabel(T(Text::ArchivServerIp), this), 1, 0);
    grid->addWidget(arip, 1, 1);
    grid->addWidget(new QLabel(T(Text::Port), this), 1, 2);
    grid->addWidget(arport, 1, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BUSpeich);
    buttons->addWidget(BUClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    setTabOrder(wwsip, wwsport);
    setTabOrder(wwsport, BUSpeich);
    setTabOrder(BUSpeich, BUClose);
    setTabOrder(BUClose, arip);
    setTabOrder(arip, arport);

    const ServerSettings settings = ReadServerSettings();
    wwsip->setText(settings.wwsip);
    wwsport->setText(settings.wwsport);
    arip->setText(settings.arip);
    arport->setText(settings.arport);

    connect(BUSpeich, &QPushButton::clicked, this, &einstserv::BUSpeich_Click);
    // Esc and "Schliessen" both close without saving.
    connect(BUClose, &QPushButton::clicked, this, &QDialog::reject);
}

void einstserv::BUSpeich_Click()
{
    WriteServerSettings({wwsip->text(), wwsport->text(), arip->text(), arport->text()});
    accept();
}
