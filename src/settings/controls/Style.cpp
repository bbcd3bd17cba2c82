#include "settings/controls/Style.h"

#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

static void initSettingsIcons() { Q_INIT_RESOURCE(settings_icons); }

namespace tv {

QString symbolPath(const QString& name) {
    static const bool loaded = (initSettingsIcons(), true);
    (void)loaded;
    return QStringLiteral(":/settings/icons/") + name + QStringLiteral(".svg");
}

QIcon symbolIcon(const QString& name, const QColor& color, int size) {
    // Rendering an SVG twice per icon made each accordion row cost about half a millisecond;
    // rows and fields ask for the same few icons over and over (GUI thread only). Never freed:
    // pixmaps must not outlive the application object in a static's destructor.
    static auto* const cache = new QHash<QString, QIcon>;
    const QString key = name + u'|' + QString::number(color.rgba(), 16) + u'|' + QString::number(size);
    if (const auto it = cache->constFind(key); it != cache->constEnd()) return *it;
    const QIcon source(symbolPath(name));
    QIcon icon;
    // Both the plain and the high-density pixmap, so that scaled screens stay sharp.
    for (const qreal ratio : {1.0, 2.0}) {
        const int px = qRound(size * ratio);
        QImage drawn(px, px, QImage::Format_ARGB32);
        drawn.fill(Qt::transparent);
        QPainter p(&drawn);
        p.drawPixmap(0, 0, source.pixmap(QSize(px, px)));
        p.end();
        // Black is the symbol and white a cut-out (the check inside a filled disc): a plain tint
        // of every opaque pixel painted the mark over with its own disc.
        for (int y = 0; y < px; ++y) {
            auto* line = reinterpret_cast<QRgb*>(drawn.scanLine(y));
            for (int x = 0; x < px; ++x) {
                const int alpha = qAlpha(line[x]) * (255 - qGray(line[x])) / 255 * color.alpha() / 255;
                line[x] = qRgba(color.red(), color.green(), color.blue(), alpha);
            }
        }
        QPixmap tinted = QPixmap::fromImage(drawn);
        tinted.setDevicePixelRatio(ratio);
        icon.addPixmap(tinted);
    }
    cache->insert(key, icon);
    return icon;
}

QColor secondaryColor(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }
QColor accentColor(const QPalette& palette) { return palette.color(QPalette::Highlight); }

void paintBaseBox(QWidget* widget) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget->rect()), 10, 10);
    p.fillPath(path, widget->palette().color(QPalette::Base));
}

void applyTextStyle(QWidget* widget, TextStyle style, bool secondary) {
    QFont f = widget->font();
    const qreal base = f.pointSizeF() > 0 ? f.pointSizeF() : 10;
    switch (style) {
        case TextStyle::Title2:
            f.setPointSizeF(base * 1.55);
            f.setBold(true);
            break;
        case TextStyle::Headline:
            f.setBold(true);
            break;
        case TextStyle::Body:
            break;
        case TextStyle::BodyMedium:
            f.setWeight(QFont::Medium);
            break;
        case TextStyle::Callout:
            f.setPointSizeF(base * 0.95);
            break;
        case TextStyle::Caption:
            f.setPointSizeF(base * 0.85);
            break;
    }
    widget->setFont(f);
    if (secondary) {
        QPalette p = widget->palette();
        p.setColor(QPalette::WindowText, secondaryColor(p));
        widget->setPalette(p);
    }
}

QIcon trashIcon(const QPalette& palette) {
    return symbolIcon(QStringLiteral("trash"), secondaryColor(palette), kTrashIconSize);
}

QLabel* styledLabel(const QString& text, TextStyle style, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(style != TextStyle::Headline);
    applyTextStyle(label, style, secondary);
    return label;
}

}  // namespace tv
