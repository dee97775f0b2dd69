// Decodes the window design's PNG pictures at build time into the form the
// client compiles in (pictures/BakedPicture.h): bake_pictures OUT_DIR PNG...
// writes OUT_DIR/<name of each PNG> holding the baked picture.
#include "pictures/BakedPicture.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bake_pictures OUT_DIR PNG...\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "bake_pictures: cannot make %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const QString png = QString::fromLocal8Bit(argv[i]);
        QImageReader reader(png, "png");
        reader.setAutoTransform(false);
        const QImage image = reader.read();
        if (image.isNull()) {
            std::fprintf(stderr, "bake_pictures: %s: %s\n", argv[i],
                         qPrintable(reader.errorString()));
            return 1;
        }
        QSaveFile file(out.filePath(QFileInfo(png).fileName()));
        if (!file.open(QIODevice::WriteOnly) || file.write(korvan::BakePicture(image)) < 0 ||
            !file.commit()) {
            std::fprintf(stderr, "bake_pictures: %s: %s\n", qPrintable(file.fileName()),
                         qPrintable(file.errorString()));
            return 1;
        }
    }
    return 0;
}
