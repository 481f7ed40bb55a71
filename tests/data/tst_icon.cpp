// The application icon: each PNG is the size its name claims with a transparent background, the
// compiled-in copies are reachable at their documented paths, and appIcon() offers every size.
#include "data/app_icon.h"

#include <QFile>
#include <QImage>
#include <QTest>

namespace {
const QString iconId = QStringLiteral("org.velmopellin.VelmoPellin");
// Up to twice the largest size a desktop usually draws, for screens of twice the density.
const QList<int> iconSizes = { 16, 32, 48, 64, 96, 128, 256 };
}

class IconTest : public QObject
{
    Q_OBJECT

private slots:
    void pngMatchesItsName_data();
    void pngMatchesItsName();
    void svgIsCompiledIn();
    void appIconOffersEverySize();
    void twiceTheDensityGetsItsOwnImage();
};

void IconTest::pngMatchesItsName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    for (int size : iconSizes) {
        const QString name = QStringLiteral("%1-%2.png").arg(iconId).arg(size);
        QTest::addRow("source %d", size) << QStringLiteral(VP_ICON_SOURCE_DIR "/") + name << size;
        QTest::addRow("resource %d", size) << QStringLiteral(":/icons/") + name << size;
    }
}

void IconTest::pngMatchesItsName()
{
    QFETCH(QString, path);
    QFETCH(int, size);
    // Reading the resource before any call into vp_data shows it is registered at start-up.
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), QSize(size, size));
    QVERIFY(image.hasAlphaChannel());
    // The artwork leaves the corners empty; an opaque corner means a background was rendered.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size - 1, 0)), 0);
}

void IconTest::svgIsCompiledIn()
{
    QFile svg(QStringLiteral(":/icons/%1.svg").arg(iconId));
    QVERIFY(svg.open(QIODevice::ReadOnly));
    QFile source(QStringLiteral(VP_ICON_SOURCE_DIR "/%1.svg").arg(iconId));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(svg.readAll(), source.readAll());
}

void IconTest::appIconOffersEverySize()
{
    const QIcon icon = appdata::appIcon();
    QList<QSize> sizes;
    for (int size : iconSizes)
        sizes << QSize(size, size);
    QCOMPARE(icon.availableSizes(), sizes);
    for (int size : iconSizes) {
        const QImage drawn = icon.pixmap(QSize(size, size)).toImage();
        QCOMPARE(drawn.size(), QSize(size, size));
        const QImage file(QStringLiteral(":/icons/%1-%2.png").arg(iconId).arg(size));
        // Pixmaps are kept premultiplied: compare in that form, where the round trip is exact.
        QCOMPARE(drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied),
            file.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

void IconTest::twiceTheDensityGetsItsOwnImage()
{
    // What the window, a panel or a menu asks for on a screen of twice the density: the
    // rendering made for twice the pixels, not the smaller one enlarged.
    const QIcon icon = appdata::appIcon();
    for (int size : { 16, 32, 48, 64, 128 }) {
        const QImage drawn = icon.pixmap(QSize(size, size), 2.0).toImage();
        QCOMPARE(drawn.size(), QSize(2 * size, 2 * size));
        QCOMPARE(drawn.devicePixelRatio(), 2.0);
        QImage file(QStringLiteral(":/icons/%1-%2.png").arg(iconId).arg(2 * size));
        file.setDevicePixelRatio(2.0);
        QCOMPARE(drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied),
            file.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

QTEST_MAIN(IconTest)
#include "tst_icon.moc"
