// Makes the hicolor theme's PNG icons from the program's .ico at build time.
// Usage: make_icons ICO OUTPUT_DIR NAME SIZE...
// Writes OUTPUT_DIR/<size>x<size>/apps/NAME.png for every SIZE: the .ico's own picture of
// that size where it has one, else its largest picture scaled smoothly.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: make_icons ICO OUTPUT_DIR NAME SIZE...\n");
        return 2;
    }

    QImageReader reader(args[1]);
    std::vector<QImage> pictures;
    do {
        QImage picture = reader.read();
        if (picture.isNull())
            break;
        pictures.push_back(picture.convertToFormat(QImage::Format_ARGB32));
    } while (reader.jumpToNextImage());
    if (pictures.empty()) {
        std::fprintf(stderr, "make_icons: cannot read %s: %s\n", qPrintable(args[1]),
                     qPrintable(reader.errorString()));
        return 1;
    }
    const QImage* largest = &pictures.front();
    for (const QImage& picture : pictures)
        if (picture.width() > largest->width())
            largest = &picture;

    for (int i = 4; i < args.size(); ++i) {
        const int size = args[i].toInt();
        if (size <= 0) {
            std::fprintf(stderr, "make_icons: not a size: %s\n", qPrintable(args[i]));
            return 2;
        }
        QImage icon;
        for (const QImage& picture : pictures)
            if (picture.width() == size && picture.height() == size)
                icon = picture;
        if (icon.isNull())
            icon = largest->scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args[2]).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(folder, args[3]);
        if (!QDir().mkpath(folder) || !icon.save(file, "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
