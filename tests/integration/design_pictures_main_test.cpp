// The window design's pictures are compiled in decoded (pictures/BakedPicture.h):
// each one draws exactly as its PNG does, the pixmaps read the program's
// own pages without a copy, and data that is not a whole baked picture is
// refused rather than drawn from. Pictures read from files (the skin, the
// downloaded banner) go through libpng and draw as Qt's reader reads them;
// a broken or lying file is refused and the control keeps its picture.
#include "core/Errors.h"
#include "pictures/BakedPicture.h"
#include "support/TestSupport.h"
#include "ui/Controls.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QResource>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace korvan;

namespace {

QImage Premultiplied(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TEST(DesignPictures, EveryCompiledInPictureDrawsAsItsPng) {
    const QDir sources(test::sourceDir() + QStringLiteral("/resources/images"));
    const QStringList pngs = sources.entryList({QStringLiteral("*.png")}, QDir::Files);
    ASSERT_GT(pngs.size(), 40);
    for (const QString& name : pngs) {
        QImageReader reader(sources.filePath(name), "png");
        const QImage png = reader.read();
        ASSERT_FALSE(png.isNull()) << name.toStdString();
        const QResource resource(QStringLiteral(":/design/") + name);
        ASSERT_TRUE(resource.isValid()) << name.toStdString();
        EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression) << name.toStdString();
        if (name.endsWith(QLatin1String("@2x.png"))) {
            // The 2x twins are compiled in as their PNGs, read only above 1x.
            QFile file(sources.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(resource.data()), resource.size()),
                      file.readAll())
                << name.toStdString();
            EXPECT_EQ(
                DesignPicture(name).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                Premultiplied(png))
                << name.toStdString();
            continue;
        }
        const QImage baked = BakedPicture(resource.data(), resource.size());
        ASSERT_FALSE(baked.isNull()) << name.toStdString();
        // Drawn from where the program holds it, not from a copy.
        EXPECT_EQ(baked.constBits(), resource.data() + (resource.size() - baked.sizeInBytes()))
            << name.toStdString();
        EXPECT_EQ(Premultiplied(baked), Premultiplied(png)) << name.toStdString();
        EXPECT_EQ(
            DesignPicture(name).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            Premultiplied(png))
            << name.toStdString();
    }
}

TEST(DesignPictures, BakingKeepsThePixelsAndRefusesWhatIsNotAWholePicture) {
    QImage clear(5, 3, QImage::Format_ARGB32);
    clear.fill(qRgba(200, 100, 50, 128));
    clear.setPixel(4, 2, qRgba(1, 2, 3, 0));
    QImage opaque(7, 2, QImage::Format_ARGB32);
    opaque.fill(qRgba(10, 20, 30, 255));
    for (const QImage& source : {clear, opaque}) {
        const QByteArray data = BakePicture(source);
        const QImage back =
            BakedPicture(reinterpret_cast<const uchar*>(data.constData()), data.size());
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.format(),
                  source == opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(Premultiplied(back), Premultiplied(source));

        // Rows that are not 4-byte aligned are copied, not read in place.
        QByteArray shifted(1, '\0');
        shifted += data;
        const auto* at = reinterpret_cast<const uchar*>(shifted.constData()) + 1;
        const QImage copied = BakedPicture(at, data.size());
        ASSERT_FALSE(copied.isNull());
        EXPECT_EQ(reinterpret_cast<quintptr>(copied.constBits()) % 4, 0u);
        EXPECT_EQ(Premultiplied(copied), Premultiplied(source));

        const QByteArray wrongFormat = [&] {
            QByteArray d = data;
            d[16] = char(QImage::Format_Indexed8);
            return d;
        }();
        const QByteArray hugeWidth = [&] {
            QByteArray d = data;
            d[11] = char(0x7f); // a width of about two thousand million
            return d;
        }();
        const struct {
            const char* what;
            QByteArray bytes;
        } refused[] = {
            {"nothing", QByteArray()},
            {"a PNG", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\0')},
            {"one byte short", data.left(data.size() - 1)},
            {"one byte more", data + '\0'},
            {"header only", data.left(20)},
            {"another pixel format", wrongFormat},
            {"a width past any picture", hugeWidth},
        };
        for (const auto& r : refused)
            EXPECT_TRUE(
                BakedPicture(reinterpret_cast<const uchar*>(r.bytes.constData()), r.bytes.size())
                    .isNull())
                << r.what;
    }
}

QByteArray PngOf(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return png;
}

// PNG's chunk checksum (CRC-32 over the chunk's name and data).
quint32 Crc32(const char* data, qsizetype size) {
    quint32 crc = 0xffffffffu;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST(DesignPictures, PicturesFromFilesDrawAsQtReadsThemAndBrokenOnesAreRefused) {
    QTemporaryDir dir;
    const auto write = [&dir](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    QImage clear(9, 4, QImage::Format_ARGB32);
    clear.fill(qRgba(0, 128, 255, 77));
    clear.setPixel(0, 0, qRgba(255, 0, 0, 255));
    QImage indexed = clear.convertToFormat(QImage::Format_Indexed8);
    QImage grey(3, 3, QImage::Format_Grayscale8);
    grey.fill(90);

    TImage image(nullptr, "ImageTest", 0, 0, 10, 10);
    for (const QImage& source : {clear, indexed, grey}) {
        const QString file = write("good.png", PngOf(source));
        ASSERT_NO_THROW(image.LoadPngFile(file));
        QImageReader reader(file, "png");
        EXPECT_EQ(Premultiplied(image.Picture().toImage()), Premultiplied(reader.read()));
    }
    const QImage kept = image.Picture().toImage();

    const QByteArray good = PngOf(clear);
    QByteArray huge = good;
    // The IHDR width, right after the signature and the chunk's length and
    // name: 100000 pixels.
    huge[16] = 0;
    huge[17] = 1;
    huge[18] = char(0x86);
    huge[19] = char(0xa0);
    // With its checksum mended, so that only the size is wrong.
    const quint32 crc = Crc32(huge.constData() + 12, 4 + 13);
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = char(crc >> (24 - 8 * i));
    const struct {
        const char* what;
        QByteArray bytes;
    } broken[] = {
        {"cut short", good.left(good.size() / 2)},
        {"only the signature", good.left(8)},
        {"a width of 100000", huge},
    };
    for (const auto& b : broken) {
        EXPECT_THROW(image.LoadPngFile(write("bad.png", b.bytes)), KorvanError) << b.what;
        EXPECT_EQ(image.Picture().toImage(), kept) << b.what;
    }
}

// HiDPI screens: above one device pixel per pixel a control draws its
// picture's 2x twin, compiled in like the 1x set; at 1 the twin is never
// looked at. A skin's twin counts only from the picture's own folder and
// at exactly twice its size, so a user's own skin without twins keeps its
// look, and a twin of another size cannot move what the design placed.
TEST(DesignPictures, AboveOnePixelPerPixelTheTwinIsDrawn) {
    const QDir sources(test::sourceDir() + QStringLiteral("/resources/images"));
    TImage design(nullptr, "ImageSelf", 0, 0, 67, 63);
    design.LoadDesignPicture(QStringLiteral("self.png"));
    EXPECT_EQ(&design.PictureFor(1.0), &design.Picture());
    const QImage twin = QImageReader(sources.filePath(QStringLiteral("self@2x.png")), "png").read();
    ASSERT_EQ(twin.size(), QSize(134, 126));
    for (const qreal ratio : {1.25, 1.5, 1.75, 2.0, 3.0}) {
        SCOPED_TRACE(ratio);
        EXPECT_EQ(Premultiplied(design.PictureFor(ratio).toImage()), Premultiplied(twin));
    }
    EXPECT_EQ(design.Picture().size(), QSize(67, 63));

    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("images")));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const auto picture = [](int side, QRgb colour) {
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(colour);
        return image;
    };
    ASSERT_TRUE(picture(10, 0xff336699).save(QStringLiteral("images/own.png")));
    TImage own(nullptr, "ImageOwn", 0, 0, 10, 10);
    const struct {
        const char* what;
        int twinSide; // 0: none
        bool drawn;
    } cases[] = {
        {"no twin", 0, false},
        {"a twin of another size", 15, false},
        {"a twin of twice the size", 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(QStringLiteral("images/own@2x.png"));
        if (c.twinSide) {
            ASSERT_TRUE(picture(c.twinSide, 0xffcc3300).save(QStringLiteral("images/own@2x.png")));
        }
        ASSERT_NO_THROW(own.LoadFromFile(QStringLiteral("own.png")));
        const QPixmap& drawn = own.PictureFor(2.0);
        EXPECT_EQ(&drawn != &own.Picture(), c.drawn);
        if (c.drawn) {
            EXPECT_EQ(drawn.size(), QSize(20, 20));
        }
    }
    // A picture set as it is (the downloaded banner) has no twin.
    own.SetPicture(QPixmap::fromImage(picture(10, 0xff000000)));
    EXPECT_EQ(&own.PictureFor(2.0), &own.Picture());
    EXPECT_TRUE(QDir::setCurrent(before));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
