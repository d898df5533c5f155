#include "zip_files.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// A zip source that reads one file and reports its name when libzip opens it
// for compression, which happens while the archive is written out.
struct FileSource {
    QString path;
    QString name;
    const std::function<void(const QString &)> *onFile = nullptr;
    std::FILE *file = nullptr;
    zip_uint64_t size = 0;
    std::time_t mtime = 0;
    zip_error_t error;
};

zip_int64_t FileSourceCallback(void *userdata, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *source = static_cast<FileSource *>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->file = std::fopen(QFile::encodeName(source->path).constData(), "rb");
        if (!source->file) {
            zip_error_set(&source->error, ZIP_ER_OPEN, errno);
            return -1;
        }
        if (*source->onFile)
            (*source->onFile)(source->name);
        return 0;
    case ZIP_SOURCE_READ: {
        const size_t got = std::fread(data, 1, static_cast<size_t>(length), source->file);
        if (got < length && std::ferror(source->file)) {
            zip_error_set(&source->error, ZIP_ER_READ, errno);
            return -1;
        }
        return static_cast<zip_int64_t>(got);
    }
    case ZIP_SOURCE_CLOSE:
        if (source->file)
            std::fclose(source->file);
        source->file = nullptr;
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
        if (!stat)
            return -1;
        zip_stat_init(stat);
        stat->size = source->size;
        stat->mtime = source->mtime;
        stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        if (source->file)
            std::fclose(source->file);
        zip_error_fini(&source->error);
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

QString ZipErrorText(zip_error_t *error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

}  // namespace

bool ZipFiles(const QString &zipPath, const QStringList &files,
              const std::function<void(const QString &)> &onFile, QString *error)
{
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t openError;
        zip_error_init_with_code(&openError, code);
        *error = zipPath + QStringLiteral(": ") + ZipErrorText(&openError);
        zip_error_fini(&openError);
        return false;
    }
    auto fail = [&](const QString &text) {
        *error = text;
        zip_discard(archive);
        QFile::remove(zipPath);
        return false;
    };
    for (const QString &path : files) {
        const QFileInfo info(path);
        if (!info.isFile())
            return fail(path + QStringLiteral(": not a file"));
        auto *state = new FileSource;
        state->path = path;
        state->name = info.fileName();
        state->onFile = &onFile;
        state->size = static_cast<zip_uint64_t>(info.size());
        state->mtime = static_cast<std::time_t>(info.lastModified().toSecsSinceEpoch());
        zip_error_init(&state->error);
        zip_source_t *source = zip_source_function(archive, FileSourceCallback, state);
        if (!source) {
            zip_error_fini(&state->error);
            delete state;
            return fail(path + QStringLiteral(": ") + ZipErrorText(zip_get_error(archive)));
        }
        const QByteArray name = info.fileName().toUtf8();
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail(path + QStringLiteral(": ") + ZipErrorText(zip_get_error(archive)));
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0)
            return fail(path + QStringLiteral(": ") + ZipErrorText(zip_get_error(archive)));
    }
    if (zip_close(archive) != 0)
        return fail(zipPath + QStringLiteral(": ") + ZipErrorText(zip_get_error(archive)));
    // libzip writes nothing for an archive without entries; the caller always
    // names at least one file, but an empty list still gives no zip file.
    return files.isEmpty() || QFile::exists(zipPath);
}
