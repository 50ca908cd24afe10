/*
 * Paints a small JPEG entirely in memory and, when the run directory has no such file yet, hands
 * the encoded bytes to a single atomic write.
 */
#include "gui/images/test_image.h"

#include "images/image_settings.h"
#include "store/file_kinds.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <string>

namespace zendra::ui {

namespace {

// Drawn rather than shipped: a user who opens the uploaded address sees at once that it is the
// program's test picture.
QByteArray drawTestImage()
{
    QImage image(240, 120, QImage::Format_RGB32);
    image.fill(QColor(0x2b, 0x6c, 0xb0));
    {
        // The inner block ends the painter's life, so it has let go of the image before save()
        // reads the pixels.
        QPainter painter(&image);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(22);
        painter.setFont(font);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("ZendraSEO\n测试图片"));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

} // namespace

bool EnsureTestImage(const RunDirectory& run)
{
    const std::filesystem::path path = run.root() / PathFromUtf8(kTestImageName);
    std::error_code error;
    // With the error code this overload doesn't throw; a failed check counts as "not there" and
    // goes on to the write.
    if (std::filesystem::exists(path, error)) {
        return true;
    }
    const QByteArray bytes = drawTestImage();
    // Empty bytes mean the JPEG encoding produced nothing; stopping here keeps an empty file from
    // passing as existing next time.
    if (bytes.isEmpty()) {
        return false;
    }
    return WriteFileAtomically(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace zendra::ui
