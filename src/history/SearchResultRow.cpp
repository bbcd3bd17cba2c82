#include "history/SearchResultRow.h"

#include "base/TextMetrics.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace tv {
namespace {

QLabel* plainLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // Transcripts and snippets are shown as they are: "<<" and ">>" are text, never markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* caption(const QString& text, const char* name, QWidget* parent) {
    QLabel* label = plainLabel(text, name, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* chip(const QString& text, const char* name, const char* rgba, QWidget* parent) {
    QLabel* label = plainLabel(text, name, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 7px; padding: 1px 6px; }")
                             .arg(QLatin1String(rgba)));
    return label;
}

QPushButton* smallButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    button->setFont(font);
    return button;
}

QLabel* textBox(const QString& text, const char* name, const char* fill, const char* stroke, QWidget* parent) {
    QLabel* label = plainLabel(text, name, parent);
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 4px; padding: 8px; }")
                             .arg(QLatin1String(fill), QLatin1String(stroke)));
    return label;
}

QLabel* boxTitle(const QString& text, const char* name, QWidget* parent) {
    QLabel* label = caption(text, name, parent);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

}  // namespace

QString SearchResultRow::changeBadgeText(const QString& rawText, const QString& polishedText) {
    const int delta = TextMetrics::characterCount(polishedText) - TextMetrics::characterCount(rawText);
    return QStringLiteral("\u0394") + (delta >= 0 ? QStringLiteral("+") : QString()) + QString::number(delta);
}

bool SearchResultRow::polishChangedText() const {
    return !result_.rawText.isEmpty() && result_.rawText != result_.polishedText;
}

SearchResultRow::SearchResultRow(TranscriptSearchIndex::SearchResult result, bool showRaw, QWidget* parent)
    : QWidget(parent), result_(std::move(result)), showRaw_(showRaw) {
    setObjectName(QStringLiteral("searchResultRow"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->setContentsMargins(0, 4, 0, 4);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    const QLocale locale;
    const QDateTime local = result_.createdAt.toLocalTime();
    header->addWidget(caption(locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
                                  locale.toString(local.time(), QLocale::ShortFormat),
                              "dateLabel", this));
    if (result_.language) header->addWidget(chip(*result_.language, "languageChip", "rgba(128,128,128,0.15)", this));
    header->addWidget(chip(result_.polisherKind, "polisherChip", "rgba(0,122,255,0.12)", this));
    header->addWidget(caption(result_.modelName, "modelLabel", this));
    if (result_.durationSeconds)
        header->addWidget(caption(QString::asprintf("%.1fs", *result_.durationSeconds), "durationLabel", this));
    if (polishChangedText()) {
        QLabel* badge = chip(changeBadgeText(result_.rawText, result_.polishedText), "changeBadge",
                             "rgba(255,149,0,0.15)", this);
        badge->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        header->addWidget(badge);
    }
    header->addStretch(1);
    if (polishChangedText()) {
        toggle_ = smallButton(QString(), "toggleRawButton", this);
        connect(toggle_, &QPushButton::clicked, this, [this] {
            showRaw_ = !showRaw_;
            applyShowRaw();
            emit showRawToggled(result_.id, showRaw_);
        });
        header->addWidget(toggle_);
    }
    QPushButton* copy = smallButton(QStringLiteral("Copy"), "copyButton", this);
    connect(copy, &QPushButton::clicked, this, [this] {
        if (onCopy) onCopy();
    });
    header->addWidget(copy);
    if (result_.audioFilename) {
        QPushButton* reveal = smallButton(QStringLiteral("Reveal Audio"), "revealButton", this);
        connect(reveal, &QPushButton::clicked, this, [this] {
            if (onReveal) onReveal();
        });
        header->addWidget(reveal);
    }
    column->addLayout(header);

    snippet_ = plainLabel(result_.snippet, "snippetLabel", this);
    snippet_->setWordWrap(true);
    snippet_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(snippet_);

    if (polishChangedText()) {
        comparison_ = new QWidget(this);
        comparison_->setObjectName(QStringLiteral("comparison"));
        auto* boxes = new QVBoxLayout(comparison_);
        boxes->setContentsMargins(0, 0, 0, 0);
        boxes->setSpacing(2);
        boxes->addWidget(boxTitle(QStringLiteral("ASR (before polish)"), "rawTitle", comparison_));
        boxes->addWidget(textBox(result_.rawText, "rawTextBox", "rgba(255,149,0,0.06)", "rgba(255,149,0,0.2)", comparison_));
        boxes->addSpacing(4);
        boxes->addWidget(boxTitle(QStringLiteral("Polished (final)"), "polishedTitle", comparison_));
        boxes->addWidget(textBox(result_.polishedText, "polishedTextBox", "rgba(52,199,89,0.06)", "rgba(52,199,89,0.2)",
                                 comparison_));
        column->addWidget(comparison_);
    }
    applyShowRaw();
}

void SearchResultRow::applyShowRaw() {
    const bool expanded = showRaw_ && polishChangedText();
    if (toggle_) toggle_->setText(expanded ? QStringLiteral("Hide ASR") : QStringLiteral("Show ASR"));
    if (comparison_) comparison_->setVisible(expanded);
    // Four lines of snippet while collapsed.
    snippet_->setMaximumHeight(expanded ? QWIDGETSIZE_MAX : 4 * snippet_->fontMetrics().lineSpacing());
}

}  // namespace tv
