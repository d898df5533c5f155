#include "dvdvw.h"
#include "texts.h"

#include "record_lines.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Weekday codes a disc identifier may end in. The backup only ever asks for
// "MO" to "FR"; the weekend codes are accepted for discs kept aside.
const char *const kWochentage[] = {"MO", "DI", "MI", "DO", "FR", "SA", "SO"};

// Numeric value of the leading digits, 0 when there are none.
int LeadingNumber(const QString &text)
{
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

QChar DateSeparator()
{
    const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    for (const QChar c : format) {
        if (!c.isLetter() && c != QLatin1Char('\'') && !c.isSpace())
            return c;
    }
    return QLatin1Char('/');
}

}  // namespace

QString DvdDatum(const QVariant &value)
{
    const QDate date = value.toDate();
    if (value.isNull() || !date.isValid())
        return QString();
    const QString separator(DateSeparator());
    return date.toString(QStringLiteral("dd")) + separator + date.toString(QStringLiteral("MM")) + separator +
           date.toString(QStringLiteral("yy"));
}

DvdVerwaltung::DvdVerwaltung(Factory &archiv, const RunState &state, UserMessages &messages,
                             std::function<QDate()> today)
    : archiv_(archiv), state_(state), messages_(messages), today_(std::move(today))
{
}

QString DvdVerwaltung::IdentityPath() const
{
    return DvdIdentityPath(state_.dvdpath);
}

std::vector<DvdZeile> DvdVerwaltung::Liste()
{
    auto query = archiv_.openQuery(QString::fromLatin1(ArDvdClass::ClassName),
                                   QString::fromLatin1(ArDvdClass::QueryListe));
    query->execute();
    std::vector<DvdZeile> rows;
    while (query->next()) {
        DvdZeile row;
        const QVariant nr = query->column(2);
        row.nr = nr.toLongLong();
        // Column 5 is empty or 0 when the disc has had no backup; the date
        // formatting gives empty text for both.
        row.felder << nr.toString() << query->column(3).toString() << DvdDatum(query->column(4))
                   << DvdDatum(query->column(5));
        rows.push_back(row);
    }
    query->close();
    return rows;
}

bool DvdVerwaltung::Initialisieren()
{
    const QString id = messages_.Ask(T(Text::DvdIdPrompt), T(Text::DvdAnlegen), QString());
    if (id.size() != 8) {
        messages_.Show(T(Text::DvdIdLaenge), MessageIcon::Exclamation);
        return false;
    }
    const QString code = id.mid(6, 2);
    bool knownCode = false;
    for (const char *accepted : kWochentage)
        knownCode = knownCode || code == QLatin1String(accepted);
    if (!knownCode) {
        messages_.Show(T(Text::DvdIdWochentag), MessageIcon::Exclamation);
        return false;
    }
    const int year = LeadingNumber(id.left(4));
    const int thisYear = today_().year();
    if (year != thisYear && year != thisYear + 1) {
        messages_.Show(T(Text::DvdIdJahr), MessageIcon::Exclamation);
        return false;
    }
    const DvdIdentity present = ReadDvdIdentity(IdentityPath());
    if (present.readable && !present.dvdId.isEmpty()) {
        messages_.Show(T(Text::DvdBereitsInitialisiert) + present.dvdId, MessageIcon::Critical);
        return false;
    }
    if (!WriteDvdIdentity(IdentityPath(), id)) {
        messages_.Show(T(Text::DvdNichtInitialisiert), MessageIcon::Critical);
        return false;
    }
    if (!ClassObjectOf<ArDvdClass>(archiv_)->DvDAdd(id)) {
        QFile::remove(IdentityPath());
        messages_.Show(T(Text::DvdNichtInDatenbank), MessageIcon::Critical);
        return false;
    }
    messages_.Show(T(Text::DvdPrefix) + id + T(Text::DvdErfolgreich), MessageIcon::Information);
    return true;
}

std::optional<int> DvdVerwaltung::Testen(const std::vector<DvdZeile> &rows)
{
    const DvdIdentity present = ReadDvdIdentity(IdentityPath());
    if (!present.readable || present.dvdId.isEmpty()) {
        messages_.Show(T(Text::DvdNichtLesbar), MessageIcon::Critical);
        return std::nullopt;
    }
    // The identifier is compared with the row's "DvD-Id" value itself rather
    // than with a field cut from the row's text, so an identifier that holds
    // a ";" is still found.
    std::optional<int> match;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        if (rows[i].felder.value(1) == present.dvdId)
            match = i;
    }
    if (!match)
        messages_.Show(T(Text::DvdUnbekannt), MessageIcon::Critical);
    return match;
}

bool DvdVerwaltung::Loeschen(std::optional<qint64> selectedNr)
{
    if (!selectedNr) {
        messages_.Show(T(Text::KeineDvdSelektiert), MessageIcon::Information);
        return false;
    }
    const DvdIdentity present = ReadDvdIdentity(IdentityPath());
    if (!present.readable) {
        messages_.Show(T(Text::DvdKannNichtGelesen), MessageIcon::Critical);
        return false;
    }
    auto dvd = ClassObjectOf<ArDvdClass>(archiv_);
    if (dvd->GetDvdId(*selectedNr) != present.dvdId) {
        messages_.Show(T(Text::FalscheDvd), MessageIcon::Critical);
        return false;
    }
    if (!dvd->DvDKill(*selectedNr)) {
        messages_.Show(T(Text::DvdNichtGeloescht), MessageIcon::Critical);
        return false;
    }
    QFile::remove(IdentityPath());
    return true;
}

// ---------------------------------------------------------------------------
// The window

dvdvw::dvdvw(ArchivServer &server, QWidget *owner, std::function<QDate()> today)
    : QDialog(owner), verwaltung_(server.archiv(), server.state, server.messages(), std::move(today))
{
    setObjectName(QStringLiteral("dvdvw"));
    setWindowTitle(T(Text::DvdCaption));
    setModal(true);
    resize(620, 320);

    dvdli = new QTreeWidget(this);
    dvdli->setObjectName(QStringLiteral("dvdli"));
    dvdli->setColumnCount(4);
    dvdli->setHeaderLabels(
        {T(Text::SpalteNr), T(Text::SpalteDvdId), T(Text::SpalteErzeugt), T(Text::SpalteLetzterBackup)});
    dvdli->setRootIsDecorated(false);
    dvdli->setUniformRowHeights(true);
    dvdli->setSelectionMode(QAbstractItemView::SingleSelection);
    dvdli->header()->setStretchLastSection(true);
    dvdli->setColumnWidth(0, 60);
    dvdli->setColumnWidth(1, 120);
    dvdli->setColumnWidth(2, 100);

    auto button = [this](const char *name, const char *caption) {
        auto *pushButton = new QPushButton(T(caption), this);
        pushButton->setObjectName(QLatin1String(name));
        pushButton->setAutoDefault(false);
        return pushButton;
    };
    BUSuch = button("BUSuch", Text::DvdTesten);
    BUNeu = button("BUNeu", Text::DvdInitialisieren);
    BULoe = button("BULoe", Text::DvdLoeschen);
    BUClose = button("BUClose", Text::Schliessen);

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(BUSuch);
    buttons->addWidget(BUNeu);
    buttons->addWidget(BULoe);
    buttons->addStretch();
    buttons->addWidget(BUClose);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(dvdli, 1);
    layout->addLayout(buttons);

    connect(BUSuch, &QPushButton::clicked, this, &dvdvw::BUSuch_Click);
    connect(BUNeu, &QPushButton::clicked, this, &dvdvw::BUNeu_Click);
    connect(BULoe, &QPushButton::clicked, this, &dvdvw::BULoe_Click);
    connect(BUClose, &QPushButton::clicked, this, &QDialog::reject);

    Laden();
}

void dvdvw::RethrowFailure() const
{
    if (failure_)
        std::rethrow_exception(failure_);
}

void dvdvw::Laden()
{
    rows_ = verwaltung_.Liste();
    dvdli->clear();
    for (const DvdZeile &row : rows_) {
        auto *item = new QTreeWidgetItem(row.felder);
        item->setData(0, Qt::UserRole, QString::number(row.nr));
        dvdli->addTopLevelItem(item);
    }
}

template <class Work>
void dvdvw::Handler(Work work)
{
    try {
        work();
    } catch (...) {
        failure_ = std::current_exception();
        reject();
    }
}

void dvdvw::BUNeu_Click()
{
    Handler([this] {
        if (verwaltung_.Initialisieren())
            Laden();
    });
}

void dvdvw::BUSuch_Click()
{
    Handler([this] {
        dvdli->clearSelection();
        if (const std::optional<int> row = verwaltung_.Testen(rows_)) {
            QTreeWidgetItem *item = dvdli->topLevelItem(*row);
            dvdli->setCurrentItem(item);
            item->setSelected(true);
            dvdli->scrollToItem(item);
        }
    });
}

void dvdvw::BULoe_Click()
{
    Handler([this] {
        std::optional<qint64> selected;
        const QList<QTreeWidgetItem *> items = dvdli->selectedItems();
        if (!items.isEmpty())
            selected = items.first()->data(0, Qt::UserRole).toString().toLongLong();
        if (verwaltung_.Loeschen(selected))
            Laden();
    });
}
