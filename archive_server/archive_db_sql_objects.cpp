// The stored objects of the Qt SQL database interface: the parameters
// AR.Para and the documents AR.Dokumente with their stream, parameters and
// cargo records.
#include "archive_db_sql.h"

#include <QFile>
#include <QRegularExpression>

#include <map>
#include <optional>

namespace sqldb {
namespace {

// One row of ar_para held as an object. Load copies the columns into the public fields, callers
// change those, and sys_Save writes them all back together. SetDBLogout is the exception, as it
// writes its column at once.
class SqlPara final : public ArPara {
public:
    SqlPara(SessionPtr session, QString id) : session_(std::move(session)), id_(std::move(id)) {}

    void Load()
    {
        // The values are taken by position below, so the column order here and the indexes 0 to 6
        // must change together.
        const Rows rows = RunRows(*session_, source(),
                                  QStringLiteral("SELECT aktdvdid, dvdpath, temppath, logpath, backuptime,"
                                                 " lastbackup, dblogout FROM ar_para WHERE id = ?"),
                                  {id_});
        if (rows.empty())
            throw NoSuchId(source(), id_);
        const QVariantList &row = rows.front();
        aktdvdid = row.at(0).toString();
        dvdpath = row.at(1).toString();
        Temppath = row.at(2).toString();
        logpath = row.at(3).toString();
        // A NULL column becomes an invalid QTime or QDate, and sys_Save turns an invalid one back
        // into NULL through TimeParam and DateParam. An unset backup time therefore survives a
        // load and a save.
        backuptime = ToTime(row.at(4));
        lastbackup = ToDate(row.at(5));
        DBLogout = row.at(6).toString();
    }

    QString SYS_Id() const override { return id_; }

    // Writes every field, changed or not, so the last save wins over changes another connection
    // made since Load. A row that no longer exists is an error and is not created again.
    void sys_Save() override
    {
        if (closed_)
            throw DbError(source(), QStringLiteral("object was released"));
        const int rows = Exec(*session_, source(),
                              QStringLiteral("UPDATE ar_para SET aktdvdid = ?, dvdpath = ?, temppath = ?,"
                                             " logpath = ?, backuptime = ?, lastbackup = ?, dblogout = ?"
                                             " WHERE id = ?"),
                              {aktdvdid, dvdpath, Temppath, logpath, TimeParam(*session_, backuptime),
                               DateParam(*session_, lastbackup), DBLogout, id_});
        if (rows == 0)
            throw NoSuchId(source(), id_);
    }

    // Only marks the object. The fields stay readable, but sys_Save refuses to write from now on.
    void sys_Close() override { closed_ = true; }

    // Deletes the row named by the argument, which need not be the one this object holds.
    void sys_DeleteId(const QString &id) override
    {
        if (Exec(*session_, source(), QStringLiteral("DELETE FROM ar_para WHERE id = ?"), {id}) == 0)
            throw NoSuchId(source(), id);
    }

    // Stored form: each window as minutes after midnight "from-to", windows
    // separated by ';' (for example "1320-1410;120-180").
    QString GetDBLogout(const QString &storedForm) override
    {
        // The example above is shown as "22:00-23:30,02:00-03:00": 1320 / 60 is 22 with remainder
        // 0, and 1410 / 60 is 23 with remainder 30.
        QStringList shown;
        for (const QString &window : storedForm.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList ends = window.split(QLatin1Char('-'));
            bool okFrom = false, okTo = false;
            // value() gives an empty string for a missing part, and toInt then reports failure, so
            // a window without '-' needs no separate index check before the test below.
            const int from = ends.value(0).toInt(&okFrom);
            const int to = ends.value(1).toInt(&okTo);
            if (ends.size() != 2 || !okFrom || !okTo)
                return storedForm;  // not written by SetDBLogout: show it as it is
            shown << ClockText(from) + QLatin1Char('-') + ClockText(to);
        }
        return shown.join(QLatin1Char(','));
    }

    // Takes windows as GetDBLogout shows them, separated by commas, and stores them as minutes.
    // One bad window returns false before anything is written, so the old setting stays whole.
    // Empty text is accepted and clears the setting.
    bool SetDBLogout(const QString &text) override
    {
        // Hours may have one or two digits, minutes need two: "8:05-9:30" matches, "8:5-9:30" does
        // not. The pattern is static so that it is built only once.
        static const QRegularExpression windowPattern(
            QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})\\s*-\\s*(\\d{1,2}):(\\d{2})\\s*$"));
        QStringList stored;
        for (const QString &window : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            // A blank piece, as after a trailing comma followed by a space, is passed over and not
            // refused.
            if (window.trimmed().isEmpty())
                continue;
            const QRegularExpressionMatch match = windowPattern.match(window);
            if (!match.hasMatch())
                return false;
            const int h1 = match.captured(1).toInt(), m1 = match.captured(2).toInt();
            const int h2 = match.captured(3).toInt(), m2 = match.captured(4).toInt();
            // The pattern admits any two digits, so the clock range is checked here: "23:59"
            // passes, "24:00" is refused. The end is not compared with the start, so "23:00-01:00"
            // is stored as "1380-60".
            if (h1 > 23 || h2 > 23 || m1 > 59 || m2 > 59)
                return false;
            stored << QStringLiteral("%1-%2").arg(h1 * 60 + m1).arg(h2 * 60 + m2);
        }
        const QString storedForm = stored.join(QLatin1Char(';'));
        Exec(*session_, source(), QStringLiteral("UPDATE ar_para SET dblogout = ? WHERE id = ?"),
            {storedForm, id_});
        // The field must follow the column, otherwise the next sys_Save would write the old
        // windows back.
        DBLogout = storedForm;
        return true;
    }

private:
    static QString source() { return QString::fromLatin1(ClassName); }
    // Pads both parts to two digits: 125 minutes give 125 / 60 = 2 and 125 % 60 = 5, shown as
    // "02:05".
    static QString ClockText(int minutes)
    {
        return QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }

    SessionPtr session_;
    QString id_;
    bool closed_ = false;
};

class SqlDokument;

// The stream is read from the database the first time it is used.
class SqlDokStream final : public DokStream {
public:
    // Keeps a reference to the document it is a member of, so the document must stay at its
    // address as long as the stream is used.
    explicit SqlDokStream(SqlDokument &owner) : owner_(owner) {}

    // Returns the first n bytes, one Latin-1 character for each byte. There is no read position: a
    // second call starts at the beginning again. A negative n counts as 0.
    QString Read(int n) override { return QString::fromLatin1(Bytes().left(qMax(0, n))); }

    void FileWrite(const QString &path) override
    {
        // The bytes are fetched before the file is opened, because opening truncates it. If the
        // database read throws, an existing file keeps its content.
        const QByteArray bytes = Bytes();
        QFile file(path);
        // A short write counts as a failure too, and flush brings out errors that buffered writing
        // would otherwise hide until the file is closed.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
            !file.flush())
            throw DbError(source(), QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }

    void FileRead(const QString &path) override
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw DbError(source(), QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        const QByteArray bytes = file.readAll();
        // readAll has no error result of its own and may return only part of the file, so the
        // file's error state decides. The old bytes are replaced only after a complete read.
        if (file.error() != QFileDevice::NoError)
            throw DbError(source(), QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        SetBytes(bytes);
    }

    QByteArray Bytes() override;
    // Replaces the content in memory only; the database gets it with the document's next sys_Save.
    // Setting loaded_ keeps Bytes from fetching the stored content over the new one.
    void SetBytes(const QByteArray &bytes) override
    {
        bytes_ = bytes;
        loaded_ = true;
        changed_ = true;
    }

    bool changed() const { return changed_; }
    // Called once the save is committed. The bytes stay cached, only the need to write them is
    // gone.
    void MarkStored() { changed_ = false; }

private:
    static QString source() { return QString::fromLatin1(ArDokument::ClassName); }

    SqlDokument &owner_;
    QByteArray bytes_;
    bool loaded_ = false;
    bool changed_ = false;
};

// "%PDF" starts a PDF file; "II*\0" and "MM\0*" a TIFF file.
QString ImageType(const QByteArray &head)
{
    if (head.startsWith("%PDF"))
        return QStringLiteral("pdf");
    // The length 4 is given because the signatures contain a zero byte. As plain C strings they
    // would end there, and "MM" alone would pass for a TIFF file.
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return QStringLiteral("tif");
    // Anything else, including content shorter than four bytes, has the empty type.
    return QString();
}

// The reverse of CargoColumns. Numbers come back as double, even if they were whole numbers when
// stored, and a type other than N or D is read as text.
QVariant CargoValue(const QString &type, const QString &text)
{
    if (type == QLatin1String("N"))
        return QVariant(text.toDouble());
    if (type == QLatin1String("D"))
        return QVariant(QDate::fromString(text, Qt::ISODate));
    return QVariant(text);
}

// Cargo elements keep their kind: 'N' number (decimal point '.'), 'D' date
// (yyyy-mm-dd), 'T' text.
std::pair<QString, QString> CargoColumns(const QVariant &value)
{
    // 17 significant digits are enough for a double to come back exactly: 0.1 is stored as
    // "0.10000000000000001" and parses to the same value.
    if (NumberKindOf(value) != NumberKind::None)
        return {QStringLiteral("N"), QString::number(value.toDouble(), 'g', 17)};
    if (value.metaType().id() == QMetaType::QDate)
        return {QStringLiteral("D"), value.toDate().toString(Qt::ISODate)};
    return {QStringLiteral("T"), value.toString()};
}

// A document row with its content, parameters and cargo records. An empty id_ means that it is not
// stored yet. SetPara, SetCargo and the stream only collect changes, which sys_Save writes in one
// transaction. Reading parameters or cargo otherwise goes to the database.
class SqlDokument final : public ArDokument {
public:
    SqlDokument(SessionPtr session, QString id)
        : session_(std::move(session)), id_(std::move(id)), stream_(*this)
    {
    }

    // Reads the plain columns only. The content can be large and is left to the stream, which
    // fetches it through LoadStream when first needed.
    void Load()
    {
        const Rows rows = RunRows(*session_, source(),
                                  QStringLiteral("SELECT firma, belart, belnr, datum, picsw, par1, par2, par3,"
                                                 " abtnr1, abtnr2, cargotyp, wws_id FROM ar_dokumente WHERE id = ?"),
                                  {ToId(id_, source())});
        if (rows.empty())
            throw NoSuchId(source(), id_);
        const QVariantList &row = rows.front();
        Firma = row.at(0).toString();
        belart = row.at(1).toString();
        belnr = row.at(2).toString();
        Datum = ToDate(row.at(3));
        Picsw = row.at(4).toInt();
        Par1 = row.at(5).toString();
        Par2 = row.at(6).toString();
        Par3 = row.at(7).toString();
        Abtnr1 = row.at(8).toString();
        Abtnr2 = row.at(9).toString();
        cargotyp = row.at(10).toString();
        // NULL and the empty string stand for each other here and in sys_Save. Without the test a
        // NULL would read as "0".
        WwsId = row.at(11).isNull() ? QString() : QString::number(row.at(11).toLongLong());
    }

    QString SYS_Id() const override { return id_; }

    // Inserts when id_ is empty, otherwise updates, then replaces the parameters and cargo records
    // that were set. The members change only after Commit, so a save that throws leaves id_ and
    // the change flags as they were.
    void sys_Save() override
    {
        if (closed_)
            throw DbError(source(), QStringLiteral("object was released"));
        Transaction transaction(*session_, source());
        // An empty WwsId is stored as an integer NULL. Text that is not a number makes ToId throw,
        // and nothing is committed.
        const QVariant wwsId = WwsId.isEmpty() ? QVariant(QMetaType(QMetaType::LongLong))
                                               : QVariant(ToId(WwsId, source()));
        // Twelve values in the column order shared by the INSERT and the UPDATE below. The INSERT
        // appends the content as the thirteenth, the UPDATE appends the id for its WHERE clause.
        const QVariantList values = {Firma, belart, belnr, DateParam(*session_, Datum), Picsw, Par1,
                                     Par2,  Par3,   Abtnr1, Abtnr2, cargotyp, wwsId};
        QString newId = id_;
        if (id_.isEmpty()) {
            QVariantList insertValues = values;
            insertValues << stream_.Bytes();
            const QVariant inserted =
                RunScalar(*session_, source(),
                          QStringLiteral("INSERT INTO ar_dokumente (firma, belart, belnr, datum, picsw,"
                                         " par1, par2, par3, abtnr1, abtnr2, cargotyp, wws_id, dok)"
                                         " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"),
                          insertValues);
            if (inserted.isNull())
                throw DbError(source(), QStringLiteral("no identifier for the new document"));
            newId = QString::number(inserted.toLongLong());
        } else {
            const qint64 id = ToId(id_, source());
            QVariantList updateValues = values;
            updateValues << id;
            const int rows = Exec(*session_, source(),
                                  QStringLiteral("UPDATE ar_dokumente SET firma = ?, belart = ?, belnr = ?,"
                                                 " datum = ?, picsw = ?, par1 = ?, par2 = ?, par3 = ?,"
                                                 " abtnr1 = ?, abtnr2 = ?, cargotyp = ?, wws_id = ? WHERE id = ?"),
                                  updateValues);
            // ar_dirty has no foreign key, so this check must come before the entry below, which
            // would otherwise name a document that does not exist.
            if (rows == 0)
                throw NoSuchId(source(), id_);
            // Unchanged content is neither loaded nor sent, so saving only the key fields stays
            // cheap for large documents.
            if (stream_.changed())
                Exec(*session_, source(), QStringLiteral("UPDATE ar_dokumente SET dok = ? WHERE id = ?"),
                    {stream_.Bytes(), id});
            // A changed document goes into today's change list, so that the
            // day's backup takes it again.
            Exec(*session_, source(),
                QStringLiteral("INSERT INTO ar_dirty (tag, dok_id) VALUES (?, ?)"
                               " ON CONFLICT (tag, dok_id) DO UPDATE SET stand = ar_dirty.stand + 1"),
                {WeekdayCode(session_->config.today()), id});
        }
        const qint64 id = ToId(newId, source());
        // A document inserted just now has no parameters or cargo records
        // stored yet.
        const bool inserted = id_.isEmpty();
        if (parChanged_) {
            // The new list replaces the old one completely. Rows left over would collide on the
            // primary key (dok_id, pos) or remain behind a shorter list.
            if (!inserted)
                Exec(*session_, source(), QStringLiteral("DELETE FROM ar_dokpar WHERE dok_id = ?"), {id});
            for (int pos = 1; pos <= par_.count(); ++pos)
                Exec(*session_, source(),
                    QStringLiteral("INSERT INTO ar_dokpar (dok_id, pos, firma, wert) VALUES (?, ?, ?, ?)"),
                    {id, pos, parFirma_, par_.item(pos).toString()});
        }
        if (cargoChanged_) {
            if (!inserted)
                Exec(*session_, source(), QStringLiteral("DELETE FROM ar_cargo WHERE dok_id = ?"), {id});
            for (int satz = 1; satz <= cargo_.size(); ++satz) {
                // Records are numbered from 1 in the table, as GetCargo expects, while the QList
                // counts from 0.
                const ListObject &record = cargo_.at(satz - 1);
                for (int pos = 1; pos <= record.count(); ++pos) {
                    const auto [type, text] = CargoColumns(record.item(pos));
                    Exec(*session_, source(),
                        QStringLiteral("INSERT INTO ar_cargo (dok_id, satz, pos, typ, wert) VALUES (?, ?, ?, ?, ?)"),
                        {id, satz, pos, type, text});
                }
            }
        }
        transaction.Commit();
        // From here the object stands for a stored row: a new document takes its id, so the next
        // sys_Save updates it and does not insert a second one.
        id_ = newId;
        stream_.MarkStored();
        parChanged_ = false;
        cargoChanged_ = false;
        // The kept records may be those just replaced, so the next look must read them again.
        ForgetStoredCargo();
    }

    void sys_Close() override { closed_ = true; }

    // The parameters and cargo records go with the document (ON DELETE
    // CASCADE; SQLite connections turn foreign keys on when they open); the
    // change list and the index entries refer to no table (tables made by
    // earlier versions would keep no new constraint) and go with it here, in
    // one statement on PostgreSQL (one round trip, atomic by itself), in one
    // transaction on SQLite, which deletes in no WITH clause.
    void sys_DeleteId(const QString &id) override
    {
        const qint64 number = ToId(id, source());
        ForgetStoredCargo();
        if (session_->sqlite()) {
            Transaction transaction(*session_, source());
            Exec(*session_, source(), QStringLiteral("DELETE FROM ar_dirty WHERE dok_id = ?"), {number});
            Exec(*session_, source(), QStringLiteral("DELETE FROM ar_extind WHERE dok_id = ?"), {number});
            // The throw leaves the block before Commit, so for an unknown id the two deletions
            // above are not committed either.
            if (Exec(*session_, source(), QStringLiteral("DELETE FROM ar_dokumente WHERE id = ?"), {number}) == 0)
                throw NoSuchId(source(), id);
            transaction.Commit();
            return;
        }
        // PostgreSQL carries out the deletions in a WITH clause even if the final SELECT does not
        // read them. The count is 1 for a deleted document and 0 for an unknown id.
        const QVariant deleted = RunScalar(
            *session_, source(),
            QStringLiteral("WITH gone AS (DELETE FROM ar_dokumente WHERE id = ? RETURNING id),"
                           " dirty AS (DELETE FROM ar_dirty WHERE dok_id IN (SELECT id FROM gone)),"
                           " entries AS (DELETE FROM ar_extind WHERE dok_id IN (SELECT id FROM gone))"
                           " SELECT COUNT(*) FROM gone"),
            {number});
        if (deleted.toLongLong() == 0)
            throw NoSuchId(source(), id);
    }

    DokStream &dok() override { return stream_; }

    // Gives the list from SetPara while it waits to be saved, or while the document has no id to
    // query with. After a save the list is read from the table on each call, as text.
    ListObject Par() override
    {
        if (parChanged_ || id_.isEmpty())
            return par_;
        QVariantList items;
        for (const QVariantList &row : RunRows(*session_, source(),
                                               QStringLiteral("SELECT wert FROM ar_dokpar WHERE dok_id = ? ORDER BY pos"),
                                               {ToId(id_, source())}))
            items << row.at(0).toString();
        return ListObject(items);
    }

    // Counts the records stored under the given id, which may be another document's. Records
    // passed to SetCargo count only after sys_Save.
    int GetCargoAnz(const QString &id) override { return static_cast<int>(StoredCargo(id).size()); }

    ListObject GetCargo(const QString &id, int n) override
    {
        const std::map<int, QVariantList> &records = StoredCargo(id);
        const int count = static_cast<int>(records.size());
        // Record numbers run from 1 to the count, so 0 and count + 1 are both refused.
        if (n < 1 || n > count)
            throw DbError(source(), QStringLiteral("no cargo record %1 of %2").arg(n).arg(count));
        const auto record = records.find(n);
        return ListObject(record == records.end() ? QVariantList() : record->second);
    }

    // Each parameter row is stored with this firma. Nothing reaches the database before sys_Save.
    void SetPara(const QString &firma, ListObject &list) override
    {
        par_ = list;
        parFirma_ = firma;
        parChanged_ = true;
    }

    // The list replaces all stored records at the next sys_Save, so an empty list removes them.
    void SetCargo(const QList<ListObject> &records) override
    {
        cargo_ = records;
        cargoChanged_ = true;
    }

    QString GetDoktyp(const QString &id) override
    {
        // Only the first four bytes leave the database, which is all ImageType looks at. It
        // examines the stored content, not bytes still waiting in the stream.
        const Rows rows = RunRows(*session_, source(),
                                  QStringLiteral("SELECT substr(dok, 1, 4) FROM ar_dokumente WHERE id = ?"),
                                  {ToId(id, source())});
        if (rows.empty())
            throw NoSuchId(source(), id);
        return ImageType(rows.front().at(0).toByteArray());
    }

    QByteArray LoadStream()
    {
        // A new document has no row to read, and an empty id would make ToId throw.
        if (id_.isEmpty())
            return QByteArray();
        return RunScalar(*session_, source(), QStringLiteral("SELECT dok FROM ar_dokumente WHERE id = ?"),
                         {ToId(id_, source())})
            .toByteArray();
    }

private:
    static QString source() { return QString::fromLatin1(ClassName); }

    // The stored cargo records of a document by their number, read in one
    // statement at the first look and kept until this object stores or
    // deletes: a transfer counts them and then reads each one.
    const std::map<int, QVariantList> &StoredCargo(const QString &id)
    {
        const qint64 number = ToId(id, source());
        // An empty optional equals no number, so the first call always reads. A document without
        // cargo is remembered too, as an empty map.
        if (cargoReadOf_ == number)
            return cargoRead_;
        ForgetStoredCargo();
        for (const QVariantList &row :
             RunRows(*session_, source(),
                     QStringLiteral("SELECT satz, typ, wert FROM ar_cargo WHERE dok_id = ? ORDER BY satz, pos"),
                     {number}))
            cargoRead_[row.at(0).toInt()] << CargoValue(row.at(1).toString(), row.at(2).toString());
        // Set last, so that a read which throws does not leave the map marked as complete.
        cargoReadOf_ = number;
        return cargoRead_;
    }
    void ForgetStoredCargo()
    {
        cargoRead_.clear();
        cargoReadOf_.reset();
    }

    SessionPtr session_;
    QString id_;
    bool closed_ = false;
    SqlDokStream stream_;
    ListObject par_;
    QString parFirma_;
    bool parChanged_ = false;
    QList<ListObject> cargo_;
    bool cargoChanged_ = false;
    std::map<int, QVariantList> cargoRead_;
    std::optional<qint64> cargoReadOf_;  // the document whose records cargoRead_ holds
};

// Defined here because it needs the complete SqlDokument. If LoadStream throws, loaded_ stays
// false and the next call tries again.
QByteArray SqlDokStream::Bytes()
{
    if (!loaded_) {
        bytes_ = owner_.LoadStream();
        loaded_ = true;
    }
    return bytes_;
}

}  // namespace

// Loads the row before returning, so an unknown id throws here and a caller never receives an
// object without its row.
std::unique_ptr<StoredObject> OpenStoredObject(const SessionPtr &session, const QString &className,
                                               const QString &id)
{
    if (className == QLatin1String(ArPara::ClassName)) {
        auto para = std::make_unique<SqlPara>(session, id);
        para->Load();
        return para;
    }
    if (className == QLatin1String(ArDokument::ClassName)) {
        auto dokument = std::make_unique<SqlDokument>(session, id);
        dokument->Load();
        return dokument;
    }
    throw DbError(className, QStringLiteral("class has no stored objects"));
}

// Gives a document with an empty id. Its row and its number come into being with the first
// sys_Save.
std::unique_ptr<StoredObject> NewStoredObject(const SessionPtr &session, const QString &className)
{
    if (className == QLatin1String(ArDokument::ClassName))
        return std::make_unique<SqlDokument>(session, QString());
    // The parameters are the one object "1", made with the tables.
    throw DbError(className, QStringLiteral("class has no new objects"));
}

}  // namespace sqldb
